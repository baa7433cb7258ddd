#pragma once
// What each string of a language module is formatted with. A module string
// whose conversions do not match its role is replaced by the built-in
// English text when the module loads, so a faulty pack cannot crash us.
#include <span>

struct StringRole {
    unsigned id;
    // One letter per argument, in order: 's' a text, 'd' an int. Empty: the
    // string is used as it stands (only a literal "%%" may appear).
    const char* arguments;
};

// Every string of the program (the names of common/StringIds.h).
std::span<const StringRole> StringRoles();
