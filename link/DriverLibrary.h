#pragma once
// Loading the driver library, one place for each platform
// (DriverLibraryPosix.cpp: dlopen and libtarvo.so; DriverLibraryWin32.cpp:
// LoadLibraryW and tarvo.dll beside the program).
#include <string>
#include <vector>

namespace driverlib {

// The library at `path` (UTF-8), or null with `error` set.
void* Open(const std::string& path, std::string* error);
void* Symbol(void* library, const char* name);
void Close(void* library);
// Where the driver library is looked for, in order.
std::vector<std::string> Candidates();

} // namespace driverlib
