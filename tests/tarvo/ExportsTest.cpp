// The shipped library as a program loads it: by dlopen, exactly the six calls
// and the two batch calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>

namespace {
const std::set<std::string> kCalls = {"TARVO_GetConfigComm_Enet", "TARVO_SetConfigComm_Enet",
                                      "TARVO_InitDriverEx",       "TARVO_TypedRead",
                                      "TARVO_MaskedWrite",        "TARVO_Uninit",
                                      "TARVO_ReadBatch",          "TARVO_AcknowledgeThrough"};
}

TEST(Exports, LibraryLoadsWithDlopenAndResolvesEveryCall) {
    void* library = dlopen(TARVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kCalls)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    dlclose(library);
}

TEST(Exports, NothingElseIsVisible) {
    FILE* pipe = popen("nm -D --defined-only " TARVO_LIBRARY_PATH " 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 &&
            (type == 'T' || type == 'D' || type == 'B'))
            exported.insert(name);
    }
    if (pclose(pipe) != 0 && exported.empty())
        GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(exported, kCalls);
}
