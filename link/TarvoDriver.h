#pragma once
// The seam to the PLC driver library: every driver call of the program goes
// through one table of the six functions and the two batch calls. By default
// the table is filled from libtarvo.so, loaded on first use, so nothing here
// links against the driver; tests install a table of their own.
#include "Tarvo.h"

#include <string>
#include <vector>

struct TarvoFunctions {
    short (*GetConfigCommEnet)(storeENetDefault* settings);
    short (*SetConfigCommEnet)(storeENetDefault* settings);
    unsigned long (*InitDriverEx)(char* commType, void* scratch, unsigned long* scratchValue);
    short (*TypedRead)(short type, short station, short file, short element, short size, DECBTAG* record);
    short (*MaskedWrite)(short type, short station, short file, short element, short mask, short value,
                         DECBTAG* record);
    void (*Uninit)();
    // Null when the library predates batches: read and acknowledge one entry
    // at a time then.
    short (*ReadBatch)(short queue, short maxEntries, TARVOBATCH* batch) = nullptr;
    short (*AcknowledgeThrough)(short queue, unsigned int sequence, unsigned long long instance) = nullptr;
};

// A table whose every call is a link failure: reads and writes return -1, the
// init returns TARVO_INIT_FAILED, the settings calls leave the record alone.
const TarvoFunctions& UnavailableTarvoFunctions();

// A driver library loaded with dlopen from the first path that loads and has
// all six functions; the batch calls are taken when it has both. The library
// stays loaded for the life of the process.
class TarvoLibrary {
public:
    explicit TarvoLibrary(const std::vector<std::string>& candidates);
    bool Loaded() const { return m_loaded; }
    // The library's functions, or UnavailableTarvoFunctions() when none loaded.
    const TarvoFunctions& Functions() const { return m_functions; }
    // Why no candidate loaded (empty once one did).
    const std::string& Error() const { return m_error; }

private:
    TarvoFunctions m_functions;
    bool m_loaded = false;
    std::string m_error;
};

// Where the default table looks for the driver: the installed private folder
// (<exe dir>/../lib/korvane/libtarvo.so), the build tree's library folder
// (<exe dir>/../lib/libtarvo.so), then the plain name for the loader's search.
std::vector<std::string> DefaultTarvoCandidates();

// The table in use: the installed one, else the default library (loaded on the
// first call of this function).
const TarvoFunctions& TarvoDriver();
// Installs a table (not owned; null returns to the default library). Returns
// the previous one.
const TarvoFunctions* SetTarvoDriver(const TarvoFunctions* functions);
