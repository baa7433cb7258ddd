// The committed dialog templates (.ui for Qt, .rc for Windows) are what
// res/tools/make_dialogs.py makes from one description: an
// edit by hand (or a script change without regenerating) shows up here.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using testsupport::ReadFile;

TEST(DialogTemplates, CommittedFilesMatchTheGenerator) {
    testsupport::TempDir out;
    const fs::path res = testsupport::SourceDir() / "res";
    const std::string command =
        "python3 '" + (res / "tools" / "make_dialogs.py").string() + "' --out '" + out.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    int compared = 0;
    for (const char* lang : {"en", "kr"}) {
        for (const auto& made : fs::directory_iterator(out / lang / "dialogs")) {
            const fs::path committed = res / lang / "dialogs" / made.path().filename();
            ASSERT_TRUE(fs::exists(committed)) << committed << " is made by the script but not committed";
            EXPECT_EQ(ReadFile(made.path()), ReadFile(committed))
                << committed << " differs from what make_dialogs.py makes; run it and commit the result";
            ++compared;
        }
        for (const auto& committed : fs::directory_iterator(res / lang / "dialogs"))
            EXPECT_TRUE(fs::exists(out / lang / "dialogs" / committed.path().filename()))
                << committed.path() << " is committed but the script no longer makes it";
    }
    EXPECT_GE(compared, 16); // both languages, four templates each, as .ui and as .rc
}
