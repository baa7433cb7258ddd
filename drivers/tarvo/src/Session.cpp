#include "Session.h"

#include "EntryMemory.h"
#include "ReplyDecoder.h"
#include "Socket.h"
#include "Tarvo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tarvo {

namespace {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isAcknowledge(const olvar::MaskedWriteRequest& r) {
    return r.type == olvar::kTypeQueueStatus && r.mask == olvar::kAckMask && r.value == olvar::kAckMask;
}

} // namespace

Session::Session(DriverSettings settings)
    : m_settings(std::move(settings)), m_plcKey(m_settings.address + ":" + std::to_string(m_settings.port)) {}

Session::~Session() {
    closeSocket();
}

void Session::cancel() {
    m_cancelled = true;
    m_cancel.raise();
    // Wakes a call blocked on the socket; the descriptor itself stays open
    // until that call is done with it.
    std::lock_guard lock(m_socketMutex);
    if (m_socket != net::kNoSocket)
        net::shutdownBoth(m_socket);
}

bool Session::open() {
    std::lock_guard lock(m_io);
    if (m_cancelled || !m_cancel.valid() || !m_settings.valid)
        return false;
    if (connectAndHello() == Outcome::Ok)
        return true;
    closeSocket();
    return false;
}

void Session::closeSocket() {
    std::lock_guard lock(m_socketMutex);
    if (m_socket != net::kNoSocket)
        net::closeSocket(m_socket);
    m_socket = net::kNoSocket;
    m_reader = olvar::FrameReader();
}

Session::Outcome Session::waitWritable(std::int64_t deadlineMs) {
    for (;;) {
        if (m_cancelled)
            return Outcome::Cancelled;
        std::int64_t left = deadlineMs - nowMs();
        if (left <= 0)
            return Outcome::TimedOut;
        switch (net::waitWritable(m_socket, m_cancel, static_cast<int>(left))) {
        case net::Wait::Ready:
            if (m_cancelled)
                return Outcome::Cancelled;
            return Outcome::Ok;
        case net::Wait::Cancelled:
            return Outcome::Cancelled;
        case net::Wait::Failed:
            return Outcome::Broken;
        case net::Wait::Again:
            break;
        }
    }
}

Session::Outcome Session::connectAndHello() {
    const std::int64_t deadline = nowMs() + m_settings.connectTimeoutMs;
    const net::Socket fd = net::openStream();
    if (fd == net::kNoSocket)
        return Outcome::Broken;
    {
        // Either cancel() sees this socket and shuts it down, or we see it was cancelled.
        std::lock_guard lock(m_socketMutex);
        m_socket = fd;
        if (m_cancelled)
            return Outcome::Cancelled;
    }
    switch (net::startConnect(m_socket, m_settings.address, m_settings.port)) {
    case net::Connect::Failed:
        return Outcome::Broken;
    case net::Connect::Pending:
        if (Outcome o = waitWritable(deadline); o != Outcome::Ok)
            return o;
        if (!net::connected(m_socket))
            return Outcome::Broken;
        break;
    case net::Connect::Done:
        break;
    }
    // Connected: from now on plain blocking calls with socket time-outs, one
    // system call per send and per receive; cancel() wakes them by shutdown.
    net::makeBlocking(m_socket);
    net::setTimeouts(m_socket, deadline - nowMs());
    olvar::Frame reply;
    Outcome o =
        exchange(olvar::CmdHello, {}, reply, static_cast<int>(std::max<std::int64_t>(1, deadline - nowMs())));
    if (o != Outcome::Ok)
        return o;
    net::setTimeouts(m_socket, m_settings.replyTimeoutMs);
    auto hello = olvar::decodeHelloReply(reply.payload);
    if (reply.header.status != olvar::StatusOk || !hello || hello->instance == 0)
        return Outcome::Garbled;
    m_instance = hello->instance;
    EntryMemory::instance().bind(m_plcKey, hello->instance);
    return Outcome::Ok;
}

Session::Outcome Session::failure(bool timedOut) const {
    if (m_cancelled)
        return Outcome::Cancelled;
    return timedOut ? Outcome::TimedOut : Outcome::Broken;
}

Session::Outcome Session::sendAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const net::Io io = net::sendSome(m_socket, bytes.data() + sent, bytes.size() - sent);
        if (io.bytes > 0)
            sent += static_cast<std::size_t>(io.bytes);
        else if (io.error == net::Io::Error::Interrupted)
            continue;
        else
            return failure(io.error == net::Io::Error::TimedOut);
    }
    return Outcome::Ok;
}

Session::Outcome Session::receive(olvar::Frame& frame, std::int64_t deadlineMs) {
    std::uint8_t buffer[8192];
    for (;;) {
        switch (m_reader.next(frame)) {
        case olvar::FrameReader::Result::Frame:
            return Outcome::Ok;
        case olvar::FrameReader::Result::Error:
            return m_cancelled ? Outcome::Cancelled : Outcome::Garbled;
        case olvar::FrameReader::Result::NeedMore:
            break;
        }
        // The socket time-out bounds each receive; a PLC trickling bytes is
        // stopped by the call's deadline.
        if (nowMs() >= deadlineMs)
            return failure(true);
        const net::Io io = net::receiveSome(m_socket, buffer, sizeof buffer);
        if (io.bytes > 0)
            m_reader.feed({buffer, static_cast<std::size_t>(io.bytes)});
        else if (io.error == net::Io::Error::Interrupted)
            continue;
        else
            return failure(io.error == net::Io::Error::TimedOut);
    }
}

Session::Outcome Session::exchange(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                                   olvar::Frame& reply, int timeoutMs) {
    const std::int64_t deadline = nowMs() + timeoutMs;
    const std::uint32_t transaction = m_nextTransaction++;
    std::vector<std::uint8_t> frame;
    frame.reserve(olvar::kHeaderSize + payload.size());
    olvar::appendFrame(frame, command, 0, transaction, payload);
    if (Outcome o = sendAll(frame); o != Outcome::Ok)
        return o;
    if (Outcome o = receive(reply, deadline); o != Outcome::Ok)
        return o;
    if (!replyMatches(reply, command, transaction) || !payloadFits(reply))
        return Outcome::Garbled;
    return Outcome::Ok;
}

Session::Outcome Session::transact(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                                   olvar::Frame& reply, std::uint64_t instance) {
    if (m_cancelled)
        return Outcome::Cancelled;
    auto send = [&] {
        if (instance != 0 && m_instance != instance)
            return Outcome::Restarted;
        return exchange(command, payload, reply, m_settings.replyTimeoutMs);
    };
    bool reconnected = false;
    if (m_socket == net::kNoSocket) {
        // The last call of this generation gave up on the socket (a time-out
        // or a garbled reply): this connection is the call's one reconnect.
        reconnected = true;
        if (Outcome o = connectAndHello(); o != Outcome::Ok) {
            closeSocket();
            return o;
        }
    }
    Outcome o = send();
    if (o == Outcome::Broken && !reconnected && !m_cancelled) {
        // Reads are idempotent and an acknowledgement names its entry, so
        // repeating the request on a fresh connection removes nothing twice.
        closeSocket();
        o = connectAndHello();
        if (o == Outcome::Ok)
            o = send();
    }
    if (o != Outcome::Ok && o != Outcome::Restarted)
        closeSocket();
    return o;
}

std::optional<olvar::TypedReadReply> Session::readReply(const olvar::TypedReadRequest& request,
                                                        olvar::Frame& reply, short& result) {
    result = kLinkFailure;
    if (transact(olvar::CmdTypedRead, olvar::encode(request), reply) != Outcome::Ok)
        return std::nullopt;
    if (reply.header.status != olvar::StatusOk) {
        result = plcResult(reply.header.status);
        return std::nullopt;
    }
    // The payload was checked for its kind, so the sequence is there.
    return olvar::decodeTypedReadReply(reply.payload);
}

short Session::typedRead(const olvar::TypedReadRequest& request, DECBTAG& record) {
    std::lock_guard lock(m_io);
    resetRecord(record);
    const bool queueRead = request.type == olvar::kTypeQueueEntry || request.type == olvar::kTypeQueueStatus;
    if (queueRead && (request.file < 0 || request.file >= EntryMemory::kQueues))
        return kBadArgument;
    olvar::Frame reply;
    short result = 0;
    auto decoded = readReply(request, reply, result);
    if (!decoded)
        return result;
    if (request.type == olvar::kTypeQueueEntry)
        return takeEntry(request.file, *decoded, record);
    putData(record, decoded->data);
    return 0;
}

namespace {

using State = QueueMemory::State;

// While an acknowledgement's outcome is in doubt, the entries it named that
// the queue's head shows gone: it did remove them, but its caller was told it
// failed (or an abandoned call of an older generation has not told anyone
// yet) and may not have kept them.
bool goneUnacknowledged(const RememberedEntry& e, const QueueMemory& m, std::uint32_t head) {
    return e.sequence <= m.ackThrough && (head == 0 || e.sequence < head);
}

bool replayDue(const QueueMemory& m, std::uint32_t head) {
    return m.ackInDoubt() && std::any_of(m.entries.begin(), m.entries.end(), [&](const RememberedEntry& e) {
               return goneUnacknowledged(e, m, head);
           });
}

// Keeps only those entries, to be handed out again.
void startReplay(QueueMemory& m, std::uint32_t head) {
    std::erase_if(m.entries, [&](const RememberedEntry& e) { return !goneUnacknowledged(e, m, head); });
    m.state = State::Replayed;
}

void remember(QueueMemory& m, std::uint64_t instance, std::vector<RememberedEntry> entries) {
    if (m.instance != instance)
        m.lowest = m.highest = 0;
    m.instance = instance;
    const std::uint32_t first = entries.front().sequence;
    m.lowest = m.lowest == 0 ? first : std::min(m.lowest, first);
    m.highest = std::max(m.highest, entries.back().sequence);
    m.entries = std::move(entries);
    m.state = State::Read;
}

// An acknowledgement through `through` succeeded. During a replay the
// entries after it are still owed to the caller: the next read hands them out.
void acknowledged(QueueMemory& m, std::uint32_t through, State before) {
    if (before == State::Replayed && m.entries.back().sequence > through) {
        std::erase_if(m.entries, [&](const RememberedEntry& e) { return e.sequence <= through; });
        m.ackThrough = m.entries.back().sequence;
        m.state = State::AckUnknown;
        return;
    }
    m.state = State::Acked;
}

} // namespace

short Session::takeEntry(int queue, const olvar::TypedReadReply& decoded, DECBTAG& record) {
    const std::uint32_t head = decoded.sequence;
    return EntryMemory::instance().with(m_plcKey, queue, [&](QueueMemory& m) -> short {
        if (replayDue(m, head)) {
            startReplay(m, head);
            noteSequence(record, m.entries.front().sequence, m.instance);
            putEntry(record, m.entries.front().text);
            return 0;
        }
        if (head == 0) {
            if (m.state == State::Forgotten)
                m.state = State::Empty; // the caller has seen the restarted PLC's queue
            return 0;                   // empty queue: no data
        }
        remember(m, m_instance, {{head, entryText(decoded.data)}});
        noteSequence(record, head, m_instance);
        putEntry(record, m.entries.front().text);
        return 0;
    });
}

short Session::maskedWrite(const olvar::MaskedWriteRequest& request, DECBTAG& record) {
    std::lock_guard lock(m_io);
    resetRecord(record);
    if (isAcknowledge(request))
        return acknowledge(request, record);
    olvar::Frame reply;
    olvar::MaskedWriteRequest plain = request;
    plain.sequence = 0;
    if (transact(olvar::CmdMaskedWrite, olvar::encode(plain), reply) != Outcome::Ok)
        return kLinkFailure;
    return plcResult(reply.header.status);
}

short Session::acknowledge(const olvar::MaskedWriteRequest& request, DECBTAG& record) {
    if (request.file < 0 || request.file >= EntryMemory::kQueues)
        return kBadArgument;
    PendingAck pending;
    const short refused = EntryMemory::instance().with(m_plcKey, request.file, [&](QueueMemory& m) -> short {
        if (m.state == State::Empty)
            return kNothingToAcknowledge;
        if (m.state == State::Forgotten) {
            // The PLC restarted since the read: its number may now name an
            // entry nobody read. The caller reads the head again.
            m.state = State::Empty;
            return kLinkFailure;
        }
        pending = beginAck(m, m.entries.front().sequence);
        return 0;
    });
    if (refused != 0)
        return refused;
    noteSequence(record, pending.through, pending.instance);

    olvar::MaskedWriteRequest named = request;
    named.sequence = pending.through;
    olvar::Frame reply;
    const Outcome outcome = transact(olvar::CmdMaskedWrite, olvar::encode(named), reply, pending.instance);
    return settleAck(request.file, pending, outcome, reply.header.status);
}

Session::PendingAck Session::beginAck(QueueMemory& m, std::uint32_t through) {
    PendingAck pending{through, m.instance, m.state, m.ackThrough, {}};
    for (const RememberedEntry& e : m.entries)
        if (e.sequence <= through)
            pending.singles.push_back(e.sequence);
    if (pending.singles.empty())
        pending.singles.push_back(through); // removed before the latest read: the PLC answers 0
    m.state = State::AckInFlight;
    m.ackThrough = through;
    return pending;
}

short Session::settleAck(int queue, const PendingAck& pending, Outcome outcome, std::int16_t status) {
    // Only touch the memory if it still speaks of this acknowledgement: a
    // read of a newer generation may have moved on meanwhile.
    return EntryMemory::instance().with(m_plcKey, queue, [&](QueueMemory& m) -> short {
        const bool ours = m.ackThrough == pending.through && m.state == State::AckInFlight;
        if (outcome == Outcome::Restarted) {
            // Not sent: the reconnect found a restarted PLC, which forgot the entries.
            if (m.state == State::Forgotten)
                m.state = State::Empty;
            return kLinkFailure;
        }
        if (outcome != Outcome::Ok) {
            if (ours)
                m.state = State::AckUnknown;
            return kLinkFailure;
        }
        if (status != olvar::StatusOk) {
            if (ours) {
                m.state = pending.before == State::AckInFlight ? State::AckUnknown : pending.before;
                m.ackThrough = pending.beforeThrough;
            }
            return plcResult(status);
        }
        if (ours)
            acknowledged(m, pending.through, pending.before);
        return 0;
    });
}

short Session::acknowledgeThrough(int queue, std::uint32_t through, std::uint64_t instance) {
    std::lock_guard lock(m_io);
    if (queue < 0 || queue >= EntryMemory::kQueues)
        return kBadArgument;
    PendingAck pending;
    const short refused = EntryMemory::instance().with(m_plcKey, queue, [&](QueueMemory& m) -> short {
        if (m.state == State::Empty)
            return kNothingToAcknowledge;
        if (m.state == State::Forgotten) {
            m.state = State::Empty;
            return kLinkFailure;
        }
        if (instance != m.instance || through < m.lowest || through > m.highest)
            return kNotHandedOut;
        pending = beginAck(m, through);
        return 0;
    });
    if (refused != 0)
        return refused;

    olvar::Frame reply;
    Outcome outcome = Outcome::Ok;
    bool done = false;
    if (!oneAtATime()) {
        const olvar::MaskedWriteRequest request{
            olvar::kTypeQueueStatus, 0,      static_cast<std::int16_t>(queue), 0, olvar::kAckThroughMask,
            olvar::kAckThroughMask,  through};
        outcome = transact(olvar::CmdMaskedWrite, olvar::encode(request), reply, instance);
        done = outcome != Outcome::Ok || reply.header.status != olvar::StatusBadAddress;
        if (!done)
            m_olderPlc = m_instance;
    }
    // A PLC without acknowledgements through a number: one per entry, head
    // first, each naming its entry, so a break part way removes nothing unread.
    for (std::size_t i = 0; !done && i < pending.singles.size(); ++i) {
        const olvar::MaskedWriteRequest request{
            olvar::kTypeQueueStatus, 0, static_cast<std::int16_t>(queue), 0, olvar::kAckMask, olvar::kAckMask,
            pending.singles[i]};
        outcome = transact(olvar::CmdMaskedWrite, olvar::encode(request), reply, instance);
        done = outcome != Outcome::Ok || reply.header.status != olvar::StatusOk;
    }
    return settleAck(queue, pending, outcome, reply.header.status);
}

short Session::readBatch(int queue, int maxEntries, TARVOBATCH& batch) {
    std::lock_guard lock(m_io);
    batch.instance = 0;
    batch.count = 0;
    if (queue < 0 || queue >= EntryMemory::kQueues || maxEntries < 1 || maxEntries > TARVO_BATCH_MAX)
        return kBadArgument;
    std::uint32_t head = 0;
    std::vector<RememberedEntry> got;
    if (const short result = fetchBatch(queue, maxEntries, head, got); result != 0)
        return result;
    return EntryMemory::instance().with(m_plcKey, queue, [&](QueueMemory& m) -> short {
        if (replayDue(m, head)) {
            startReplay(m, head);
            putBatch(batch, m.instance, m.entries, static_cast<std::size_t>(maxEntries));
            return 0;
        }
        if (got.empty()) {
            if (m.state == State::Forgotten)
                m.state = State::Empty;
            return 0;
        }
        remember(m, m_instance, std::move(got));
        putBatch(batch, m.instance, m.entries, static_cast<std::size_t>(maxEntries));
        return 0;
    });
}

short Session::fetchBatch(int queue, int maxEntries, std::uint32_t& head, std::vector<RememberedEntry>& got) {
    const auto file = static_cast<std::int16_t>(queue);
    if (!oneAtATime()) {
        olvar::Frame& reply = m_batchReply; // under m_io, as every exchange
        const olvar::TypedReadRequest request{olvar::kTypeQueueBatch, 0, file, 0,
                                              static_cast<std::int16_t>(maxEntries)};
        if (transact(olvar::CmdTypedRead, olvar::encode(request), reply) != Outcome::Ok)
            return kLinkFailure;
        if (reply.header.status == olvar::StatusBadAddress) {
            m_olderPlc = m_instance; // one entry at a time from now on
        } else if (reply.header.status != olvar::StatusOk) {
            return plcResult(reply.header.status);
        } else {
            auto decoded = olvar::decodeBatchReply(reply.payload);
            if (!decoded || decoded->entries.size() > static_cast<std::size_t>(maxEntries)) {
                closeSocket(); // garbled: nothing after it can be trusted
                return kLinkFailure;
            }
            head = decoded->head;
            got.reserve(decoded->entries.size());
            for (const olvar::BatchEntry& e : decoded->entries)
                got.push_back({e.sequence, entryText(e.text)});
            if (!got.empty() || head == 0)
                return 0;
            // The head entry is too long to share a batch reply: read it alone.
        }
    }
    olvar::Frame reply;
    short result = 0;
    auto single = readReply({olvar::kTypeQueueEntry, 0, file, 0, kHeadReadSize}, reply, result);
    if (!single)
        return result;
    head = single->sequence;
    if (head != 0)
        got.push_back({head, entryText(single->data)});
    return 0;
}

} // namespace tarvo
