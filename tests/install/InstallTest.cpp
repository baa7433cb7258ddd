// The installed Korvane: this build staged with `cmake --install` (DESTDIR,
// so nothing is registered or written outside the temporary folder) and its
// programs run from the staging folder, far from the build tree.
#include "Subprocess.h"
#include "TempDir.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

using Result = testsupport::RunResult;

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        const Result r = Run("DESTDIR=" + Quoted(stage) + " " + Quoted(CMAKE_COMMAND_PATH) + " --install " +
                             Quoted(testsupport::BinaryDir()) + " --prefix /usr");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // Runs a shell command in `work`, its output going to files.
    Result Run(const std::string& command) {
        return testsupport::RunShell("cd " + Quoted(work) + " && " + command, dir.path());
    }

    fs::path Usr(const std::string& relative) const { return stage / "usr" / relative; }

    testsupport::TempDir dir;
    fs::path stage = dir / "stage";
    fs::path work = [this] {
        fs::create_directories(dir / "work");
        return dir / "work";
    }();
};

TEST_F(Installed, EveryPartIsInItsPlace) {
    for (const char* file :
         {"bin/korvane", "bin/korvane-cli", "bin/korvane-plcsim", "lib/korvane/libtarvo.so",
          "lib/korvane/libkorvane_xlsodbc.so", "share/korvane/korvane_en.rcc", "share/korvane/korvane_kr.rcc",
          "share/applications/korvane.desktop", "share/icons/hicolor/128x128/apps/korvane.png"})
        EXPECT_TRUE(fs::is_regular_file(Usr(file))) << file;
    // The icon theme's 128x128 folder holds an icon of that size (PNG header: width, height).
    const std::string png = ReadFile(Usr("share/icons/hicolor/128x128/apps/korvane.png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
    // Nothing of the build tree is needed, and nothing else is installed:
    // under /etc only the monitoring service's example, which no service reads.
    EXPECT_FALSE(fs::exists(Usr("bin/korvane_en.rcc")));
    std::vector<fs::path> etc;
    for (const auto& item : fs::recursive_directory_iterator(stage / "etc"))
        if (!item.is_directory())
            etc.push_back(item.path());
    EXPECT_EQ(etc, std::vector<fs::path>{stage / "etc/korvane/monitor/example.conf.sample"});
    // The service's unit runs the installed korvane-cli.
    const std::string unit = ReadFile(Usr("lib/systemd/system/korvane-monitor@.service"));
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/korvane-cli monitor --config /etc/korvane/monitor/%i.conf\n"),
              std::string::npos)
        << unit;

    const Result valid = Run("desktop-file-validate " + Quoted(Usr("share/applications/korvane.desktop")));
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");
}

// Each language's module is found in the installed data folder, and the
// window paints (the program closes itself after the first paint).
TEST_F(Installed, ProgramFindsItsModulesAndPaints) {
    for (const char* lang : {"EN", "KR"}) {
        std::ofstream(work / "Korvane.ini") << "[SETTINGS]\nLANG=" << lang << "\n";
        const Result r = Run("QT_QPA_PLATFORM=offscreen KORVANE_REPORT_FIRST_PAINT=1 timeout 60 " +
                             Quoted(Usr("bin/korvane")));
        EXPECT_EQ(r.code, 0) << lang << ": " << r.err;
        EXPECT_EQ(r.out, "first paint\n") << lang << ": " << r.err;
        EXPECT_EQ(r.err.find("language module"), std::string::npos) << r.err;
    }
}

// The installed command line reaches the simulator through the installed
// libtarvo.so and writes a workbook through the installed ODBC driver.
TEST_F(Installed, CommandLineUploadsIntoAWorkbookThroughTheInstalledDriver) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 25;
    plcsim::Simulator sim(options);
    const std::string port = std::to_string(sim.start());

    const fs::path odbc = dir / "odbc";
    fs::create_directories(odbc);
    std::ofstream(odbc / "odbcinst.ini") << "[Korvane Excel Workbook Driver (*.xls)]\nDriver="
                                         << Usr("lib/korvane/libkorvane_xlsodbc.so").string() << "\n";
    std::ofstream(odbc / "odbc.ini") << "";
    const std::string env = "ODBCSYSINI=" + Quoted(odbc) + " ODBCINI=" + Quoted(odbc / "odbc.ini") + " ";
    const std::string at = " --address 127.0.0.1 --port " + port + " --queue 1";

    Result r = Run(env + Quoted(Usr("bin/korvane-cli")) + " check" + at);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    r = Run(env + Quoted(Usr("bin/korvane-cli")) + " upload" + at + " --out q1.xls");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    sim.stop();

    r = Run("/usr/bin/python3 -c \"import sys, xlrd; s = "
            "xlrd.open_workbook('q1.xls').sheet_by_name('DataLogSheet'); "
            "print(s.nrows, s.ncols, s.cell_value(0, 0), s.cell_value(0, 19))\"");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "26 20 Data1 Data20\n");
}

TEST_F(Installed, SimulatorRuns) {
    const Result r = Run(Quoted(Usr("bin/korvane-plcsim")) + " --help");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("--preload"), std::string::npos) << r.out;
}

} // namespace
