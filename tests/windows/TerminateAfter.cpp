// terminate_after MS PROGRAM ARGS...: starts PROGRAM, and ends it with
// TerminateProcess after MS milliseconds unless it ended before: the kill a
// Windows task manager or service control gives, with no chance to clean up.
// Exits 0 when it terminated the program, 1 when the program ended first, 2
// when it could not start it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument as CreateProcess's command line wants it quoted.
std::wstring Quoted(const wchar_t* argument) {
    std::wstring out = L"\"";
    for (const wchar_t* p = argument; *p; ++p) {
        if (*p == L'"')
            out += L'\\';
        out += *p;
    }
    return out + L"\"";
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: terminate_after MS PROGRAM ARGS...\n");
        return 2;
    }
    const DWORD after = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    std::wstring commandLine;
    for (int i = 2; i < argc; ++i)
        commandLine += (i > 2 ? L" " : L"") + Quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "terminate_after: cannot start the program (error %lu)\n", ::GetLastError());
        return 2;
    }
    ::CloseHandle(process.hThread);
    const bool ended = ::WaitForSingleObject(process.hProcess, after) == WAIT_OBJECT_0;
    if (!ended) {
        ::TerminateProcess(process.hProcess, 9);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::CloseHandle(process.hProcess);
    return ended ? 1 : 0;
}
