#pragma once
// korvane-plcsim in a process of its own, started with `args` beside the
// benchmark and stopped with SIGTERM when the object goes; Port() is where it
// listens (0 when it never said so). Its output goes to sim.out and sim.err in
// `dir`.
#include "Subprocess.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SpawnedSimulator {
public:
    SpawnedSimulator(const std::filesystem::path& dir, const std::vector<std::string>& args) {
        const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        m_pid = testsupport::Spawn(bin / "korvane-plcsim", args,
                                   testsupport::SpawnOptions{dir / "sim.out", dir / "sim.err", {}, {}});
        // Its first line says where it listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream out(dir / "sim.out");
            std::string line;
            if (std::getline(out, line) && line.starts_with("listening on ") && out.good()) {
                m_port = std::stoi(line.substr(line.rfind(':') + 1));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SpawnedSimulator() {
        ::kill(m_pid, SIGTERM);
        testsupport::WaitExit(m_pid);
    }
    SpawnedSimulator(const SpawnedSimulator&) = delete;
    SpawnedSimulator& operator=(const SpawnedSimulator&) = delete;
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace bench
