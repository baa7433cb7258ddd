// The korvane program's command line: the built executable run as a user runs
// it, and the option reader on its own.
#include "StartOptions.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using Result = testsupport::RunResult;

// Runs build/bin/korvane with `arguments` in `dir`, its environment changed
// by `env` (nothing unsets a variable), its output in files.
Result RunKorvane(const testsupport::TempDir& dir, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::optional<std::string>>& env = {}) {
    return testsupport::RunToEnd(testsupport::BinaryDir() / "bin" / "korvane", arguments,
                                 {dir / "stdout", dir / "stderr", dir.path(), env});
}

// Without any display and without XDG_RUNTIME_DIR: a QApplication made here
// would fail or warn on stderr.
const std::map<std::string, std::optional<std::string>> kNoDisplay = {
    {"DISPLAY", std::nullopt},
    {"WAYLAND_DISPLAY", std::nullopt},
    {"QT_QPA_PLATFORM", std::nullopt},
    {"XDG_RUNTIME_DIR", std::nullopt},
};

struct Invocation {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    std::vector<std::string> out; // texts stdout holds (nothing at all when empty)
    const char* err;              // what stderr holds; "" for nothing at all
};

void PrintTo(const Invocation& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineRun : public testing::TestWithParam<Invocation> {};

TEST_P(CommandLineRun, PrintsExitsAndSaysNothingElse) {
    const Invocation& c = GetParam();
    testsupport::TempDir dir;
    const Result r = RunKorvane(dir, c.arguments, kNoDisplay);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.out.empty()) {
        EXPECT_EQ(r.out, "");
    }
    for (const std::string& text : c.out)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " not in:\n" << r.out;
    if (*c.err == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Neither answer leaves anything behind in the working directory.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRun,
    testing::Values(
        Invocation{"Version", {"--version"}, 0, {"Korvane 2.0.0.7\n"}, ""},
        Invocation{"VersionWinsOverSimulate", {"--simulate", "--version"}, 0, {"Korvane 2.0.0.7\n"}, ""},
        Invocation{"Help", {"--help"}, 0, {"--profile NAME", "--simulate", "--version", "--help"}, ""},
        Invocation{"UnknownOption", {"--simulat"}, 2, {}, "korvane: unknown option --simulat\n"},
        Invocation{"UnknownOptionAfterHelp", {"--help", "-x"}, 2, {}, "unknown option -x"},
        Invocation{"StrayArgument", {"queue1.csv"}, 2, {}, "unexpected argument queue1.csv"},
        Invocation{"ProfileWithoutName", {"--profile"}, 2, {}, "--profile needs a name"},
        Invocation{"ProfileOutsideTheSettingsFolder",
                   {"--profile", "../../../escape"},
                   2,
                   {},
                   "korvane: --profile \"../../../escape\" is not a profile name"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CommandLineRun, VersionIsTheSameUnderAnotherName) {
    testsupport::TempDir dir;
    const fs::path renamed = dir / "korvane-copy";
    fs::copy_file(testsupport::BinaryDir() / "bin" / "korvane", renamed);
    const std::string command = "'" + renamed.string() + "' --version >'" + (dir / "out").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "out"), "Korvane 2.0.0.7\n");
}

// The program with its settings below `config`, closing itself once its
// window has been painted.
std::map<std::string, std::optional<std::string>> OffscreenUntilFirstPaint(const fs::path& config) {
    return {{"XDG_CONFIG_HOME", config.string()},
            {"KORVANE_PROFILE", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"KORVANE_REPORT_FIRST_PAINT", "1"}};
}

// The simulated PLC inside the program: the demo profile gets its address and
// port, the profile of the real PLC stays as it was, and the program ends
// (with its simulator) when the window closes.
TEST(CommandLineRun, SimulateServesTheDemoProfileAndLeavesTheRealOneAlone) {
    testsupport::TempDir dir;
    const fs::path config = dir / "config";
    const std::string real = "[Config]\nIP=10.1.2.3\nPort=50001\n";
    fs::create_directories(config / "Korvane");
    WriteFile(config / "Korvane" / "Korvane.conf", real);

    const Result r = RunKorvane(dir, {"--simulate"}, OffscreenUntilFirstPaint(config));
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.out, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")))
        << r.out;
    EXPECT_NE(r.out.find("first paint"), std::string::npos) << r.out;

    const std::string demo = ReadFile(config / "Korvane" / "Korvane-Simulator.conf");
    EXPECT_NE(demo.find("IP=127.0.0.1"), std::string::npos) << demo;
    EXPECT_NE(demo.find("Port=" + match[1].str()), std::string::npos) << demo;
    EXPECT_EQ(ReadFile(config / "Korvane" / "Korvane.conf"), real);

    // --profile names the profile the demo keeps.
    const Result named =
        RunKorvane(dir, {"--simulate", "--profile", "Lab"}, OffscreenUntilFirstPaint(config));
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_NE(ReadFile(config / "Korvane" / "Lab.conf").find("IP=127.0.0.1"), std::string::npos);
    EXPECT_EQ(ReadFile(config / "Korvane" / "Korvane.conf"), real);
}

// A profile that cannot be written (its folder lies below a regular file):
// the program still runs and says what to enter in the panel.
TEST(CommandLineRun, SimulateWithAnUnwritableProfileSaysWhereToConnect) {
    testsupport::TempDir dir;
    WriteFile(dir / "file", "");
    const Result r = RunKorvane(dir, {"--simulate"}, OffscreenUntilFirstPaint(dir / "file" / "config"));
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.out, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")))
        << r.out;
    EXPECT_NE(r.err.find("cannot keep the simulated PLC's address in the profile Korvane-Simulator: enter "
                         "127.0.0.1 and port " +
                         match[1].str()),
              std::string::npos)
        << r.err;
}

// The option reader: Qt's own options pass (with their values) to the
// application object; ours are read wherever they stand.
struct Parse {
    const char* name;
    std::vector<std::string> arguments;
    bool simulate;
    const char* profile; // null: none given
    const char* error;   // "" for none
};

void PrintTo(const Parse& c, std::ostream* out) {
    *out << c.name;
}

class StartOptionsTest : public testing::TestWithParam<Parse> {};

TEST_P(StartOptionsTest, Reads) {
    const Parse& c = GetParam();
    std::vector<const char*> argv{"korvane"};
    for (const auto& a : c.arguments)
        argv.push_back(a.c_str());
    const StartOptions options = ParseStartOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.error, c.error);
    EXPECT_EQ(options.simulate, c.simulate);
    EXPECT_EQ(options.profile.has_value(), c.profile != nullptr);
    if (c.profile && options.profile) {
        EXPECT_EQ(*options.profile, c.profile);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartOptionsTest,
    testing::Values(Parse{"Nothing", {}, false, nullptr, ""},
                    Parse{"ProfileThenSimulate", {"--profile", "Lab", "--simulate"}, true, "Lab", ""},
                    Parse{"ProfileWithEquals", {"--profile=Lab"}, false, "Lab", ""},
                    Parse{"ProfileNamedLikeAnOption", {"--profile", "--simulate"}, false, "--simulate", ""},
                    Parse{"EmptyProfile", {"--profile="}, false, "", "--profile needs a name"},
                    Parse{
                        "ProfileWithAPath",
                        {"--profile=a/b"},
                        false,
                        "a/b",
                        "--profile \"a/b\" is not a profile name: use letters, digits, '-', '_' and '.', not "
                        "starting with '.'"},
                    Parse{"QtStyleAndItsValue", {"-style", "fusion", "--simulate"}, true, nullptr, ""},
                    Parse{"QtOptionWithEquals", {"--platform=offscreen"}, false, nullptr, ""},
                    Parse{"QtFlag", {"-reverse"}, false, nullptr, ""},
                    Parse{"SingleDashSimulate", {"-simulate"}, false, nullptr, "unknown option -simulate"},
                    Parse{"LoneDash", {"-"}, false, nullptr, "unexpected argument -"}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct NameCase {
    const char* name;
    bool valid;
};

TEST(ProfileName, IsOnePathComponentOfLettersDigitsDashUnderscoreAndDot) {
    const NameCase cases[] = {
        {"Lab", true},
        {"Korvane-Simulator", true},
        {"line_2.old", true},
        {"--simulate", true},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"../escape", false},
        {"a/b", false},
        {"/etc/x", false},
        {"a b", false},
        {"n\xC3\xA4me", false},
        {"a\\b", false},
        {"a\nb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProfileName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(ProfileName, ComesFromTheOptionThenTheEnvironmentAndIsCheckedInBoth) {
    StartOptions options;
    std::string error;
    EXPECT_EQ(ChooseProfile(options, nullptr, &error), "");
    EXPECT_EQ(ChooseProfile(options, "", &error), "");
    EXPECT_EQ(ChooseProfile(options, "Lab", &error), "Lab");
    EXPECT_EQ(error, "");
    EXPECT_EQ(ChooseProfile(options, "../../escape", &error), "");
    EXPECT_EQ(error,
              "KORVANE_PROFILE \"../../escape\" is not a profile name: use letters, digits, '-', '_' and "
              "'.', not starting with '.'");
    error.clear();
    options.simulate = true;
    EXPECT_EQ(ChooseProfile(options, nullptr, &error), "Korvane-Simulator");
    options.profile = "Bench";
    EXPECT_EQ(ChooseProfile(options, "../../escape", &error), "Bench"); // the option wins
    EXPECT_EQ(error, "");
}

TEST(CommandLineRun, AnEnvironmentProfileOutsideTheSettingsFolderIsRefused) {
    testsupport::TempDir dir;
    auto env = kNoDisplay;
    env["KORVANE_PROFILE"] = "../../../escape";
    const Result r = RunKorvane(dir, {}, env);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("korvane: KORVANE_PROFILE \"../../../escape\" is not a profile name"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace

namespace {

// A logout, Ctrl+C or a service manager ends the window as closing it does:
// cleanly, with exit status 0, not by the signal.
class SignalRun : public testing::TestWithParam<int> {};

TEST_P(SignalRun, EndsTheProgramCleanly) {
    testsupport::TempDir dir;
    const pid_t pid = testsupport::Spawn(testsupport::BinaryDir() / "bin" / "korvane", {"--simulate"},
                                         {dir / "stdout",
                                          dir / "stderr",
                                          dir.path(),
                                          {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                           {"XDG_STATE_HOME", (dir / "state").string()},
                                           {"KORVANE_PROFILE", std::nullopt},
                                           {"QT_QPA_PLATFORM", "offscreen"}}});
    ASSERT_GT(pid, 0);
    // The simulator line comes once the program runs; the window follows at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto started = [&] {
        std::error_code ec;
        return fs::exists(dir / "stdout", ec) &&
               ReadFile(dir / "stdout").find("listening") != std::string::npos;
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the modal loop under way
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    EXPECT_EQ(testsupport::WaitExit(pid), 0) << ReadFile(dir / "stderr");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalRun, testing::Values(SIGTERM, SIGINT, SIGHUP), [](const testing::TestParamInfo<int>& p) {
        return std::string(p.param == SIGTERM ? "Term" : p.param == SIGINT ? "Int" : "Hup");
    });

} // namespace
