#include "StringRoles.h"

namespace {

constexpr StringRole kRoles[] = {
    {1034, "s"}, // version line of the About box
    {2000, ""},
    {2007, ""},
    {2009, ""},
    {2010, ""},
    {2011, ""},
    {2014, ""},
    {2015, ""},
    {2020, ""},
    {2021, ""},
    {2022, ""},
    {2023, ""},
    {2024, ""},
    {2025, ""},
    {2026, "sdd"}, // monitoring: time text, received,
                   // reconnects
    {2027, ""},
    {2028, ""},
    {2029, ""},
    {2030, ""},
    {2031, ""},
    {2032, "dd"},  // upload begins: waiting, queueInfo
    {2033, "dd"},  // queue checked: waiting, queueInfo
    {2034, "sdd"}, // upload failed: entry text, entries read, driver error
    {2035, ""},
    {2036, ""},
    {2037, "sdd"}, // stopped: time text, received, reconnects
    {2038, ""},
    {2039, ""},
    {2040, ""},
    {2041, "s"},  // not started: reason
    {2042, "s"},  // export failed: file and reason
    {2043, ""},   // export name neither .xls, .xlsx nor .csv
    {2060, "ss"}, // monitor log not created: path, reason
    {2061, "ss"}, // monitor log write failed: path, reason
    {2062, ""},
    {2070, ""},   // the rate plot: its title and accessible name
    {2071, "dd"}, // its legend: entries in the last second, in the run
    {2072, ""},   // key of the link-loss mark
    {2073, ""},   // key of the reconnection mark
    {2074, ""},   // its fold button
    {2090, "ds"}, // interrupted monitoring completed: entries, log path
    {2092, "s"},  // upload journal cannot be made: reason
    {2093, "d"},  // queue held fewer than announced: entries received
    {2094, "sd"}, // entry could not be stored: reason, entries read
};

} // namespace

std::span<const StringRole> StringRoles() {
    return kRoles;
}
