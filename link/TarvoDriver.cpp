#include "TarvoDriver.h"

#include "DriverLibrary.h"

#include <atomic>

namespace {

short FailSettings(storeENetDefault*) {
    return -1;
}
unsigned long FailInit(char*, void*, unsigned long*) {
    return TARVO_INIT_FAILED;
}
short FailRead(short, short, short, short, short, DECBTAG*) {
    return -1;
}
short FailWrite(short, short, short, short, short, short, DECBTAG*) {
    return -1;
}
void NoUninit() {}
short FailReadBatch(short, short, TARVOBATCH*) {
    return -1;
}
short FailAcknowledgeThrough(short, unsigned int, unsigned long long) {
    return -1;
}

constexpr TarvoFunctions kUnavailable{FailSettings, FailSettings, FailInit,      FailRead,
                                      FailWrite,    NoUninit,     FailReadBatch, FailAcknowledgeThrough};

std::atomic<const TarvoFunctions*> g_installed{nullptr};

template <typename F> bool Resolve(void* handle, const char* name, F* out) {
    void* symbol = driverlib::Symbol(handle, name);
    if (!symbol)
        return false;
    *out = reinterpret_cast<F>(symbol);
    return true;
}

} // namespace

const TarvoFunctions& UnavailableTarvoFunctions() {
    return kUnavailable;
}

TarvoLibrary::TarvoLibrary(const std::vector<std::string>& candidates) : m_functions(kUnavailable) {
    for (const std::string& path : candidates) {
        std::string why;
        void* handle = driverlib::Open(path, &why);
        if (!handle) {
            m_error += (m_error.empty() ? "" : "; ") + why;
            continue;
        }
        TarvoFunctions f{};
        if (Resolve(handle, "TARVO_GetConfigComm_Enet", &f.GetConfigCommEnet) &&
            Resolve(handle, "TARVO_SetConfigComm_Enet", &f.SetConfigCommEnet) &&
            Resolve(handle, "TARVO_InitDriverEx", &f.InitDriverEx) &&
            Resolve(handle, "TARVO_TypedRead", &f.TypedRead) &&
            Resolve(handle, "TARVO_MaskedWrite", &f.MaskedWrite) &&
            Resolve(handle, "TARVO_Uninit", &f.Uninit)) {
            // Both or neither: an older library reads one entry at a time.
            if (!Resolve(handle, "TARVO_ReadBatch", &f.ReadBatch) ||
                !Resolve(handle, "TARVO_AcknowledgeThrough", &f.AcknowledgeThrough)) {
                f.ReadBatch = nullptr;
                f.AcknowledgeThrough = nullptr;
            }
            m_functions = f;
            m_loaded = true;
            m_error.clear();
            return;
        }
        m_error += (m_error.empty() ? "" : "; ") + path + ": not a complete driver library";
        driverlib::Close(handle);
    }
    if (m_error.empty())
        m_error = "no driver library to load";
}

std::vector<std::string> DefaultTarvoCandidates() {
    return driverlib::Candidates();
}

const TarvoFunctions& TarvoDriver() {
    if (const TarvoFunctions* installed = g_installed.load())
        return *installed;
    static const TarvoLibrary library(DefaultTarvoCandidates());
    return library.Functions();
}

const TarvoFunctions* SetTarvoDriver(const TarvoFunctions* functions) {
    return g_installed.exchange(functions);
}
