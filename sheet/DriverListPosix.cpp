#include "OdbcDatabase.h"

#include <odbcinst.h>

#include <algorithm>

namespace sheetdb {

bool InstalledDrivers(std::vector<char>& buffer) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    WORD used = 0;
    return SQLGetInstalledDrivers(buffer.data(), static_cast<WORD>(buffer.size()), &used) != 0;
}

} // namespace sheetdb
