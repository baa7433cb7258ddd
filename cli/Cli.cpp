#include "Cli.h"

#include "PageWorker.h"
#include "PlcLink.h"
#include "Presenter.h"
#include "Profile.h"
#include "StateFolder.h"
#include "TarvoDriver.h"
#include "UploadJournal.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<bool> g_stop{false};
// Made before the handlers and never closed, so the handler never writes to
// a descriptor that has gone or been reused.
std::atomic<int> g_stopEvent{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
    // write() is async-signal-safe; errno is the interrupted code's.
    const int fd = g_stopEvent.load();
    if (fd >= 0) {
        const int saved = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        errno = saved;
    }
}

// Message boxes of the shared code become lines on standard error.
class ConsolePresenter final : public fw::IPresenter {
public:
    explicit ConsolePresenter(std::FILE* err) : m_err(err) {}
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        std::fprintf(m_err, "korvane-cli: %s\n", text.c_str());
        return 1; // IDOK
    }
    std::optional<std::string> SaveFile(const fw::SaveFileRequest&) override { return std::nullopt; }

private:
    std::FILE* m_err;
};

} // namespace

bool StopRequested() {
    return g_stop.load();
}

int StopEvent() {
    return g_stopEvent.load();
}

void InstallStopHandlers() {
    if (g_stopEvent.load() < 0)
        g_stopEvent.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a dropped SSH session stops the run as cleanly.
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void SayWaitingUploads(const Console& console) {
    std::size_t entries = 0;
    const auto waiting = intake::WaitingUploads();
    for (const auto& upload : waiting)
        entries += upload.contents.entries.size();
    if (entries > 0)
        std::fprintf(console.err,
                     "korvane-cli: %zu %s of %zu interrupted %s wait%s in %s; `korvane-cli recover --out FILE` "
                     "writes them\n",
                     entries, entries == 1 ? "entry" : "entries", waiting.size(),
                     waiting.size() == 1 ? "upload" : "uploads", entries == 1 ? "s" : "",
                     intake::StateFolder().c_str());
}

int OpenLink(const Arguments& args, PlcLink& link, const Console& console) {
    // Only what was given or what the desktop program saved; this tool keeps nothing.
    const std::string address = args.address ? *args.address : fw::GetProfileString("Config", "IP", "");
    const int port = args.port ? *args.port : fw::GetProfileInt("Config", "Port", 0);
    in_addr parsed{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        std::fprintf(console.err, "korvane-cli: no --address given and Korvane has not saved a valid one%s%s\n",
                     address.empty() ? "" : ": ", address.c_str());
        return EXIT_USAGE;
    }
    if (port < 1 || port > 65535) {
        std::fprintf(console.err, "korvane-cli: no --port given and Korvane has not saved a valid one\n");
        return EXIT_USAGE;
    }
    link.m_dwIPAddress = ntohl(parsed.s_addr);
    link.m_nPort = port;
    link.m_nCommType = 1;
    link.m_nQueue = args.queue;
    if (link.OpenConnection() != 1) {
        std::fprintf(console.err, "korvane-cli: cannot connect to the PLC at %s port %d\n", address.c_str(), port);
        return EXIT_LINK_FAILED;
    }
    return EXIT_OK;
}

int Run(int argc, const char* const* argv, const Console& console) {
    Arguments args;
    if (const auto problem = ParseArguments(argc, argv, args)) {
        std::fprintf(console.err, "korvane-cli: %s\n%s", problem->text.c_str(),
                     problem->showHelp ? HelpText(args.command).c_str() : "");
        return EXIT_USAGE;
    }
    if (args.help) {
        std::fputs(HelpText(args.command).c_str(), console.out);
        return EXIT_OK;
    }
    fw::SetProfileReadOnly(true);
    ConsolePresenter presenter(console.err);
    fw::IPresenter* previous = fw::SetPresenter(&presenter);
    auto link = std::make_shared<PlcLink>();
    int code = EXIT_FAILED;
    try {
        switch (args.command) {
        case Command::Check:
            code = RunCheck(args, *link, console);
            break;
        case Command::Upload:
            code = RunUpload(args, *link, console);
            break;
        case Command::Monitor:
            code = RunMonitor(args, *link, console);
            break;
        case Command::Recover:
            code = RunRecover(args, console);
            break;
        case Command::None:
            break;
        }
    } catch (const std::exception& error) {
        std::fprintf(console.err, "korvane-cli: %s\n", error.what());
        code = EXIT_FAILED;
    }
    try {
        link->CloseConnection(1);
    } catch (...) {
    }
    // A reader given up on may still be inside a driver call: cut it off and
    // let it end before the process (and the driver with it) goes away.
    if (fw::PageWorker::Running() > 0) {
        TarvoDriver().Uninit();
        fw::PageWorker::WaitForAll(std::chrono::seconds(5));
    }
    fw::SetPresenter(previous);
    return code;
}

} // namespace cli
