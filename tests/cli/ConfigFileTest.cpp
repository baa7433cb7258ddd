// A monitoring service's configuration file read into korvane-cli's
// arguments: the good files give the options they say, the command line wins,
// and every bad file is refused with its name and line.
#include "CliArguments.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

using cli::Arguments;

struct Parsed {
    std::optional<cli::ArgumentProblem> problem;
    Arguments args;
};

class ConfigFile : public testing::Test {
protected:
    Parsed Parse(const std::string& text, std::vector<std::string> more = {}) {
        testsupport::WriteFile(file, text);
        std::vector<std::string> words{"korvane-cli", "monitor", "--config", file.string()};
        words.insert(words.end(), more.begin(), more.end());
        std::vector<const char*> argv;
        for (const auto& word : words)
            argv.push_back(word.c_str());
        Parsed parsed;
        parsed.problem = cli::ParseArguments(static_cast<int>(argv.size()), argv.data(), parsed.args);
        return parsed;
    }

    testsupport::TempDir dir;
    std::filesystem::path file = dir / "line3.conf";
};

TEST_F(ConfigFile, AServicesFileGivesEveryOption) {
    const auto parsed = Parse("# Line 3, the press\n"
                              "\n"
                              "address = 192.168.0.10\n"
                              "  port=50000  \r\n"
                              "queue = 7\n"
                              "log = /var/log/korvane/\n"
                              "   # an indented comment\n"
                              "sink = postgresql://korvane@db.example/plant?sslmode=require#x\n"
                              "sink-password-file = /etc/korvane/monitor/line3.password\n"
                              "rotate-mb = 64\n"
                              "rotate-daily = yes\n"
                              "count = 1000\n"
                              "duration = 3600.5"); // no line end at the end
    ASSERT_FALSE(parsed.problem) << parsed.problem->text;
    const Arguments& a = parsed.args;
    EXPECT_EQ(a.address, "192.168.0.10");
    EXPECT_EQ(a.port, 50000);
    EXPECT_EQ(a.queue, 7);
    EXPECT_EQ(a.log, "/var/log/korvane/");
    EXPECT_EQ(a.sink, "postgresql://korvane@db.example/plant?sslmode=require#x");
    EXPECT_EQ(a.sinkPasswordFile, "/etc/korvane/monitor/line3.password");
    EXPECT_EQ(a.rotateMb, 64.0);
    EXPECT_TRUE(a.rotateDaily);
    EXPECT_EQ(a.count, 1000);
    EXPECT_EQ(a.duration, 3600.5);
}

TEST_F(ConfigFile, TheCommandLineWinsOverTheFile) {
    const std::string text = "address = 10.0.0.1\nport = 502\nqueue = 2\nlog = /from/file.csv\n"
                             "rotate-daily = yes\nrotate-mb = 10\n";
    // Given before or after --config, in either spelling.
    const auto parsed = Parse(text, {"--queue=5", "--log", "/from/line.csv", "--rotate-daily=no"});
    ASSERT_FALSE(parsed.problem) << parsed.problem->text;
    EXPECT_EQ(parsed.args.address, "10.0.0.1");
    EXPECT_EQ(parsed.args.port, 502);
    EXPECT_EQ(parsed.args.queue, 5);
    EXPECT_EQ(parsed.args.log, "/from/line.csv");
    EXPECT_FALSE(parsed.args.rotateDaily);
    EXPECT_EQ(parsed.args.rotateMb, 10.0);

    const std::string first = file.string();
    std::vector<const char*> argv{"korvane-cli", "monitor",  "--rotate-daily", "--port",
                                  "503",         "--config", first.c_str()};
    Arguments args;
    const auto problem = cli::ParseArguments(static_cast<int>(argv.size()), argv.data(), args);
    ASSERT_FALSE(problem) << problem->text;
    EXPECT_TRUE(args.rotateDaily);
    EXPECT_EQ(args.port, 503);
    EXPECT_EQ(args.queue, 2);
}

struct BadCase {
    const char* name;
    std::string text;
    const char* message; // after "FILE:"
};

class BadConfigFile : public ConfigFile, public testing::WithParamInterface<BadCase> {};

TEST_P(BadConfigFile, IsRefusedWithItsNameAndLine) {
    const auto parsed = Parse(GetParam().text);
    ASSERT_TRUE(parsed.problem);
    EXPECT_EQ(parsed.problem->text, file.string() + ":" + GetParam().message);
    EXPECT_FALSE(parsed.problem->showHelp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfigFile,
    testing::Values(
        BadCase{"UnknownKey", "log = /x\nloglevel = 3\n",
                "2: unknown key \"loglevel\" (known: address, port, queue, log, sink, sink-password-file, "
                "rotate-mb, "
                "rotate-daily, count, duration)"},
        BadCase{"AnOptionOfAnotherCommand", "out = x.csv\n",
                "1: unknown key \"out\""
                " (known: address, port, queue, log, sink, "
                "sink-password-file, rotate-mb, rotate-daily, count, "
                "duration)"},
        BadCase{"TheDashesOfTheCommandLine", "--log = /x\n",
                "1: unknown key \"--log\" (known: address, port, queue, log, sink, sink-password-file, "
                "rotate-mb, "
                "rotate-daily, count, duration)"},
        BadCase{"NoEqualsSign", "log = /x\n\naddress 10.0.0.1\n", "3: expected \"key = value\""},
        BadCase{"NoKey", "= 10.0.0.1\n", "1: a value without a key"},
        BadCase{"NoValue", "log =\n", "1: log has no value"},
        BadCase{"AKeyTwice", "log = /a\nqueue = 1\nlog = /b\n", "3: log is set twice (first on line 1)"},
        BadCase{"BadAddress", "address = 10.0.0.256\n",
                "1: address needs an IPv4 address such as 192.168.0.10, not \"10.0.0.256\""},
        BadCase{"PortOutOfRange", "log = /x\nport = 70000\n",
                "2: port needs a number from 1 to 65535, not \"70000\""},
        BadCase{"QueueNotANumber", "queue = one\n", "1: queue needs a number from 0 to 255, not \"one\""},
        BadCase{"RotateDailyNotYesOrNo", "rotate-daily = true\n",
                "1: rotate-daily needs yes or no, not \"true\""},
        BadCase{"RotateMbZero", "rotate-mb = 0\n",
                "1: rotate-mb needs a number of MB from 0.001 to 1000000, not \"0\""},
        BadCase{"CountNegative", "count = -5\n", "1: count needs a positive number, not \"-5\""},
        BadCase{"DurationWithUnit", "duration = 10s\n",
                "1: duration needs a positive number of seconds, not \"10s\""},
        BadCase{"ConfigInsideConfig", "config = /etc/other.conf\n",
                "1: unknown key \"config\" (known: address, port, queue, log, sink, sink-password-file, "
                "rotate-mb, "
                "rotate-daily, count, duration)"},
        BadCase{"ABinaryFile", std::string("log = /x\0y\n", 11), "1: a NUL byte: this is not a text file"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigFile, AFileThatCannotBeReadIsNamedWithTheReason) {
    Arguments args;
    const std::string missing = (dir / "missing.conf").string();
    const std::string folder = dir.path().string();
    for (const auto& [path, reason] :
         {std::pair{missing, ": No such file or directory"}, std::pair{folder, ": not a regular file"}}) {
        std::vector<const char*> argv{"korvane-cli", "monitor", "--config", path.c_str()};
        const auto problem = cli::ParseArguments(static_cast<int>(argv.size()), argv.data(), args);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->text, path + reason);
    }
}

// What the file leaves out is still checked as on the command line.
TEST_F(ConfigFile, AFileWithoutALogOrASinkIsAUsageErrorWithHelp) {
    auto parsed = Parse("address = 10.0.0.1\n");
    ASSERT_TRUE(parsed.problem);
    EXPECT_EQ(parsed.problem->text, "monitor needs --log FILE, --sink URL or both");
    EXPECT_TRUE(parsed.problem->showHelp);
    parsed = Parse("sink = postgresql://db/plant\nrotate-mb = 5\n");
    ASSERT_TRUE(parsed.problem);
    EXPECT_EQ(parsed.problem->text, "--rotate-mb needs --log");
}

// A sink URL may hold a password: no message about the file shows it.
TEST_F(ConfigFile, NoMessageShowsTheSinkUrl) {
    for (const char* text :
         {"sink = postgresql://u:secret@db/plant\nsink postgresql://u:secret@db/plant\n",
          "sink = postgresql://u:secret@db/plant\nsink = postgresql://u:secret@db/plant\n"}) {
        const auto parsed = Parse(text);
        ASSERT_TRUE(parsed.problem);
        EXPECT_EQ(parsed.problem->text.find("secret"), std::string::npos) << parsed.problem->text;
    }
}

} // namespace
