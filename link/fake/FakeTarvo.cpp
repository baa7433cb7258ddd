#include "FakeTarvo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {
std::atomic<FakeTarvo*> g_fake{nullptr};
constexpr int TYPE_QUEUE_STATUS = 234;
constexpr int TYPE_QUEUE_ENTRY = 165;
} // namespace

FakeTarvo::FakeTarvo() : m_functions{GetConfig, SetConfig, Init, Read, Write, Uninit} {
    FakeTarvo* expected = nullptr;
    if (!g_fake.compare_exchange_strong(expected, this))
        throw std::logic_error("a FakeTarvo is installed already");
    m_previous = SetTarvoDriver(&m_functions);
}

FakeTarvo::~FakeTarvo() {
    SetTarvoDriver(m_previous);
    g_fake.store(nullptr);
}

FakeTarvo* FakeTarvo::Instance() {
    return g_fake.load();
}

void FakeTarvo::ScriptInit(unsigned long result) {
    std::lock_guard lock(m_mutex);
    m_inits.push_back(result);
}

void FakeTarvo::ScriptRead(TarvoReply reply) {
    std::lock_guard lock(m_mutex);
    m_reads.push_back(std::move(reply));
}

void FakeTarvo::ScriptWrite(int result) {
    std::lock_guard lock(m_mutex);
    m_writes.push_back(result);
}

void FakeTarvo::SetQueue(int queue, std::deque<std::string> entries, int queueInfo) {
    std::lock_guard lock(m_mutex);
    // A PLC never numbers two entries alike: a queue set again goes on counting.
    const std::uint32_t removed = m_queues.count(queue) ? m_queues[queue].removed : 0;
    m_queues[queue] = ModelQueue{queueInfo, std::move(entries), removed};
}

std::deque<std::string> FakeTarvo::Queue(int queue) const {
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(queue);
    return it == m_queues.end() ? std::deque<std::string>{} : it->second.entries;
}

std::vector<TarvoCall> FakeTarvo::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeTarvo::CallNames() const {
    std::vector<std::string> names;
    for (const TarvoCall& call : Calls())
        names.push_back(call.name);
    return names;
}

void FakeTarvo::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

short FakeTarvo::GetConfig(storeENetDefault* settings) {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"GetConfigComm_Enet", {}, {}, {}});
    std::memset(settings, SETTINGS_FILL, sizeof *settings);
    return 0;
}

short FakeTarvo::SetConfig(storeENetDefault* settings) {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"SetConfigComm_Enet", {}, *settings, {}});
    return 0;
}

unsigned long FakeTarvo::Init(char* commType, void*, unsigned long*) {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"InitDriverEx", {}, {}, std::string(commType, ::strnlen(commType, 20))});
    if (self->m_inits.empty())
        return 0;
    const unsigned long result = self->m_inits.front();
    self->m_inits.pop_front();
    return result;
}

short FakeTarvo::Read(short type, short station, short file, short element, short size, DECBTAG* record) {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"TypedRead", {type, station, file, element, size}, {}, {}});
    TarvoReply reply;
    if (!self->m_reads.empty()) {
        reply = std::move(self->m_reads.front());
        self->m_reads.pop_front();
    } else {
        reply = self->ModelRead(type, file);
    }
    if (reply.result == 0) {
        const size_t n = std::min(reply.data.size(), sizeof record->data);
        std::memcpy(record->data, reply.data.data(), n);
        record->count = static_cast<short>(reply.count.value_or(static_cast<int>(n)));
        if (reply.sequence != 0) {
            for (int i = 0; i < 4; ++i)
                record->driverArea[i] = static_cast<unsigned char>(reply.sequence >> (8 * i));
            for (int i = 0; i < 8; ++i)
                record->driverArea[4 + i] = static_cast<unsigned char>(INSTANCE >> (8 * i));
        }
    }
    return static_cast<short>(reply.result);
}

short FakeTarvo::Write(short type, short station, short file, short element, short mask, short value,
                       DECBTAG*) {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"MaskedWrite", {type, station, file, element, mask, value}, {}, {}});
    if (!self->m_writes.empty()) {
        const int result = self->m_writes.front();
        self->m_writes.pop_front();
        return static_cast<short>(result);
    }
    return static_cast<short>(self->ModelWrite(file));
}

void FakeTarvo::Uninit() {
    FakeTarvo* self = Instance();
    std::lock_guard lock(self->m_mutex);
    self->m_calls.push_back({"Uninit", {}, {}, {}});
}

TarvoReply FakeTarvo::ModelRead(int type, int queue) {
    auto it = m_queues.find(queue);
    if (it == m_queues.end())
        return {-1, {}, {}};
    const ModelQueue& q = it->second;
    if (type == TYPE_QUEUE_STATUS) {
        const auto waiting = static_cast<unsigned>(std::min<size_t>(q.entries.size(), 0xFFFF));
        const auto info = static_cast<unsigned>(q.queueInfo);
        const char words[6] = {0,
                               0,
                               static_cast<char>(info & 0xFF),
                               static_cast<char>(info >> 8),
                               static_cast<char>(waiting & 0xFF),
                               static_cast<char>(waiting >> 8)};
        return {0, std::string(words, sizeof words), {}};
    }
    if (type == TYPE_QUEUE_ENTRY)
        return q.entries.empty() ? TarvoReply{0, {}, {}, 0} : TarvoReply{0, q.entries.front() + '\0', {}, q.removed + 1};
    return {-1, {}, {}};
}

int FakeTarvo::ModelWrite(int queue) {
    auto it = m_queues.find(queue);
    if (it == m_queues.end())
        return -1;
    if (!it->second.entries.empty()) {
        it->second.entries.pop_front();
        ++it->second.removed;
    }
    return 0;
}
