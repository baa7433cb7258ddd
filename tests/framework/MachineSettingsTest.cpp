#include "MachineSettings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Root may write almost anywhere, so the cases that must be refused put a
// regular file where a folder would have to be.
struct Case {
    const char* name;
    const char* relative; // below a fresh temporary folder
    bool writable;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SystemScopeSettingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(SystemScopeSettingsTest, AnswersWhetherTheFolderCouldBeWritten) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "existing");
    testsupport::WriteFile(dir / "file", "x");
    const fw::SystemScopeSettings settings((dir.path() / GetParam().relative).string());
    EXPECT_EQ(settings.CanWrite(), GetParam().writable) << settings.Location();
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemScopeSettingsTest,
                         ::testing::Values(Case{"ExistingFolder", "existing", true},
                                           Case{"FolderToBeCreated", "existing/Korvane/deeper", true},
                                           Case{"RegularFileInTheWay", "file/Korvane", false},
                                           Case{"LocationIsAFile", "file", false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
