#include "OdbcApi.h"

#include "TextConv.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace xlsodbc {

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<Handle*>& Registry() {
    static std::unordered_set<Handle*> handles;
    return handles;
}

} // namespace

void RegisterHandle(Handle* handle) {
    std::lock_guard lock(RegistryMutex());
    Registry().insert(handle);
}

void DestroyHandle(Handle* handle) {
    // A statement's descriptors end with it.
    if (handle->kind() == HandleKind::Statement)
        for (Descriptor*& desc : static_cast<Statement*>(handle)->descriptors)
            if (desc) {
                DestroyHandle(desc);
                desc = nullptr;
            }
    {
        std::lock_guard lock(RegistryMutex());
        Registry().erase(handle);
    }
    delete handle;
}

Handle* LookupHandle(SQLHANDLE raw, HandleKind kind) {
    if (!raw)
        return nullptr;
    std::lock_guard lock(RegistryMutex());
    // Only the address is compared; a foreign pointer is never read.
    auto it = Registry().find(static_cast<Handle*>(raw));
    return it != Registry().end() && (*it)->kind() == kind ? *it : nullptr;
}

HandleKind KindOf(SQLSMALLINT handleType, bool& valid) {
    valid = true;
    switch (handleType) {
    case SQL_HANDLE_ENV:
        return HandleKind::Environment;
    case SQL_HANDLE_DBC:
        return HandleKind::Connection;
    case SQL_HANDLE_STMT:
        return HandleKind::Statement;
    case SQL_HANDLE_DESC:
        return HandleKind::Descriptor;
    default:
        valid = false;
        return HandleKind::Environment;
    }
}

std::string NarrowIn(const SQLCHAR* text, SQLINTEGER length) {
    if (!text)
        return {};
    if (length == SQL_NTS)
        return reinterpret_cast<const char*>(text);
    if (length < 0)
        throw DriverError("HY090", "Invalid string or buffer length");
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::string WideIn(const SQLWCHAR* text, SQLINTEGER length) {
    if (!text)
        return {};
    std::size_t n;
    if (length == SQL_NTS) {
        n = 0;
        while (text[n])
            ++n;
    } else if (length < 0) {
        throw DriverError("HY090", "Invalid string or buffer length");
    } else {
        n = static_cast<std::size_t>(length);
    }
    std::u16string units(n, u'\0');
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(text[i]);
    return Utf16ToUtf8(units);
}

bool PutTextImpl(const std::string& text, bool wide, void* buffer, SQLLEN capacity, Units units,
                 SQLLEN& length) {
    if (capacity < 0)
        throw DriverError("HY090", "Invalid string or buffer length");
    if (!wide) {
        length = static_cast<SQLLEN>(text.size());
        return CopyNarrow(text, buffer, static_cast<std::size_t>(capacity));
    }
    const std::u16string u16 = Utf8ToUtf16(text);
    const bool bytes = units == Units::Bytes;
    length = static_cast<SQLLEN>(u16.size() * (bytes ? sizeof(SQLWCHAR) : 1));
    return CopyWide(u16, buffer, static_cast<std::size_t>(bytes ? capacity / 2 : capacity));
}

SQLULEN TextColumnSize(const ResultSet& result, std::size_t column) {
    std::size_t longest = 255;
    for (std::size_t i = column; i < result.cells.size(); i += result.columns.size())
        longest = std::max(longest, Utf8ToUtf16(result.cells[i]).size());
    return longest;
}

SQLRETURN Truncated(Handle& handle) {
    handle.diagnostics().Add("01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

void ReportException(Handle& handle) {
    try {
        throw;
    } catch (const DriverError& e) {
        handle.diagnostics().Add(e.sqlState(), e.what());
    } catch (const std::bad_alloc&) {
        handle.diagnostics().Add("HY001", "Out of memory");
    } catch (const std::exception& e) {
        handle.diagnostics().Add("HY000", e.what());
    } catch (...) {
        handle.diagnostics().Add("HY000", "Unexpected internal error");
    }
}

} // namespace xlsodbc
