#pragma once
// A driver for tests, installed through the seam for its lifetime: it records
// every call with its arguments in order and answers from scripted replies,
// else from queues it models, else with a link failure. Unscripted inits
// succeed. Thread-safe, so reader threads may use it.
#include "TarvoDriver.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TarvoCall {
    std::string name;            // the function without its prefix: "TypedRead", "Uninit", ...
    std::vector<int> args;       // the short arguments, in order
    storeENetDefault settings{}; // SetConfigComm_Enet: the record as handed over
    std::string commType;        // InitDriverEx: the text handed over
};

struct TarvoReply {
    int result = 0;
    std::string data;         // the data bytes put into the record
    std::optional<int> count; // the record's count; the size of `data` when unset
    std::uint32_t sequence = 0; // what the record names (a modelled entry's number)
};

class FakeTarvo {
public:
    // Byte GetConfigComm_Enet writes everywhere in the record, so tests can
    // see which bytes the caller changed.
    static constexpr unsigned char SETTINGS_FILL = 0xA5;

    FakeTarvo();
    ~FakeTarvo();
    FakeTarvo(const FakeTarvo&) = delete;
    FakeTarvo& operator=(const FakeTarvo&) = delete;

    // Replies used once each, in order, before anything else answers.
    void ScriptInit(unsigned long result);
    void ScriptRead(TarvoReply reply);
    void ScriptWrite(int result);

    // The instance modelled queues name their entries with.
    static constexpr std::uint64_t INSTANCE = 0x4B4F52564E45ull;

    // A queue that status reads, entry reads and acknowledgements work on.
    // Its entries are numbered from 1 as a PLC numbers them; an empty queue
    // reads as no data.
    void SetQueue(int queue, std::deque<std::string> entries, int queueInfo = 1);
    std::deque<std::string> Queue(int queue) const;

    std::vector<TarvoCall> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();

private:
    struct ModelQueue {
        int queueInfo = 1;
        std::deque<std::string> entries;
        std::uint32_t removed = 0;
    };

    static FakeTarvo* Instance();
    static short GetConfig(storeENetDefault* settings);
    static short SetConfig(storeENetDefault* settings);
    static unsigned long Init(char* commType, void* scratch, unsigned long* scratchValue);
    static short Read(short type, short station, short file, short element, short size, DECBTAG* record);
    static short Write(short type, short station, short file, short element, short mask, short value,
                       DECBTAG* record);
    static void Uninit();

    TarvoReply ModelRead(int type, int queue);
    int ModelWrite(int queue);

    mutable std::mutex m_mutex;
    std::vector<TarvoCall> m_calls;
    std::deque<unsigned long> m_inits;
    std::deque<TarvoReply> m_reads;
    std::deque<int> m_writes;
    std::map<int, ModelQueue> m_queues;
    TarvoFunctions m_functions;
    const TarvoFunctions* m_previous;
};
