#include "OdbcDatabase.h"

#include "FileCalls.h"

#include <sqlext.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace sheetdb {

bool InstalledDrivers(std::vector<char>& buffer) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    std::size_t at = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR description[512];
        SQLWCHAR attributes[2048];
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(env, direction, description, 512, &descriptionLength, attributes,
                                         2048, &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        direction = SQL_FETCH_NEXT;
        const std::string name = fileio::Utf8Of(
            std::filesystem::path(std::wstring(reinterpret_cast<const wchar_t*>(description))));
        // The list ends with an empty name: what does not fit is left out whole.
        if (at + name.size() + 2 > buffer.size())
            break;
        std::copy(name.begin(), name.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        at += name.size() + 1;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return true;
}

} // namespace sheetdb
