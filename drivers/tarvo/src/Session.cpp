#include "Session.h"

#include "EntryMemory.h"
#include "ReplyDecoder.h"
#include "Tarvo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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
    : m_settings(std::move(settings)), m_plcKey(m_settings.address + ":" + std::to_string(m_settings.port)),
      m_cancelFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Session::~Session() {
    closeSocket();
    if (m_cancelFd >= 0)
        ::close(m_cancelFd);
}

void Session::cancel() {
    m_cancelled = true;
    if (m_cancelFd >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_cancelFd, &one, sizeof one);
    }
    // Wakes a call blocked on the socket; the descriptor itself stays open
    // until that call is done with it.
    std::lock_guard lock(m_socketMutex);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

bool Session::open() {
    std::lock_guard lock(m_io);
    if (m_cancelled || m_cancelFd < 0 || !m_settings.valid)
        return false;
    if (connectAndHello() == Outcome::Ok)
        return true;
    closeSocket();
    return false;
}

void Session::closeSocket() {
    std::lock_guard lock(m_socketMutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_reader = olvar::FrameReader();
}

void Session::setSocketTimeouts(std::int64_t ms) {
    timeval tv{};
    ms = std::max<std::int64_t>(ms, 1);
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Session::Outcome Session::waitFor(short events, std::int64_t deadlineMs) {
    for (;;) {
        if (m_cancelled)
            return Outcome::Cancelled;
        std::int64_t left = deadlineMs - nowMs();
        if (left <= 0)
            return Outcome::TimedOut;
        pollfd fds[2] = {{m_socket, events, 0}, {m_cancelFd, POLLIN, 0}};
        int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Outcome::Broken;
        if (fds[1].revents != 0 || m_cancelled)
            return Outcome::Cancelled;
        if (fds[0].revents & (events | POLLHUP | POLLERR))
            return Outcome::Ok; // the following read or write tells a break apart
    }
}

Session::Outcome Session::connectAndHello() {
    const std::int64_t deadline = nowMs() + m_settings.connectTimeoutMs;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::Broken;
    {
        // Either cancel() sees this socket and shuts it down, or we see it was cancelled.
        std::lock_guard lock(m_socketMutex);
        m_socket = fd;
        if (m_cancelled)
            return Outcome::Cancelled;
    }
    int one = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_settings.port));
    if (inet_pton(AF_INET, m_settings.address.c_str(), &address.sin_addr) != 1)
        return Outcome::Broken;
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return Outcome::Broken;
        if (Outcome o = waitFor(POLLOUT, deadline); o != Outcome::Ok)
            return o;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Outcome::Broken;
    }
    // Connected: from now on plain blocking calls with socket time-outs, one
    // system call per send and per receive; cancel() wakes them by shutdown.
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) & ~O_NONBLOCK);
    setSocketTimeouts(deadline - nowMs());
    olvar::Frame reply;
    Outcome o =
        exchange(olvar::CmdHello, {}, reply, static_cast<int>(std::max<std::int64_t>(1, deadline - nowMs())));
    if (o != Outcome::Ok)
        return o;
    setSocketTimeouts(m_settings.replyTimeoutMs);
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
        ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return failure(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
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
        ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n > 0)
            m_reader.feed({buffer, static_cast<std::size_t>(n)});
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return failure(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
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
    if (m_socket < 0) {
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

short Session::takeEntry(int queue, const olvar::TypedReadReply& decoded, DECBTAG& record) {
    const std::uint32_t head = decoded.sequence;
    using State = QueueMemory::State;
    return EntryMemory::instance().with(m_plcKey, queue, [&](QueueMemory& m) -> short {
        const bool ackInDoubt = m.state == State::AckUnknown || m.state == State::AckInFlight;
        if (ackInDoubt && (head == 0 || head > m.sequence)) {
            // Our acknowledgement did remove it, but its caller was told it
            // failed (or an abandoned call of an older generation has not
            // told anyone yet) and may not have kept it: hand it out again.
            m.state = State::Replayed;
            noteSequence(record, m.sequence, m.instance);
            putEntry(record, m.text);
            return 0;
        }
        if (head == 0) {
            if (m.state == State::Forgotten)
                m.state = State::Empty; // the caller has seen the restarted PLC's queue
            return 0;                   // empty queue: no data
        }
        m.sequence = head;
        m.instance = m_instance;
        m.text = entryText(decoded.data);
        m.state = State::Read;
        noteSequence(record, head, m_instance);
        putEntry(record, m.text);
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
    using State = QueueMemory::State;
    EntryMemory& memory = EntryMemory::instance();
    State before = State::Empty;
    std::uint32_t sequence = 0;
    std::uint64_t instance = 0;
    const short refused = memory.with(m_plcKey, request.file, [&](QueueMemory& m) -> short {
        before = m.state;
        if (m.state == State::Empty)
            return kNothingToAcknowledge;
        if (m.state == State::Forgotten) {
            // The PLC restarted since the read: its number may now name an
            // entry nobody read. The caller reads the head again.
            m.state = State::Empty;
            return kLinkFailure;
        }
        m.state = State::AckInFlight;
        sequence = m.sequence;
        instance = m.instance;
        return 0;
    });
    if (refused != 0)
        return refused;
    noteSequence(record, sequence, instance);

    olvar::MaskedWriteRequest named = request;
    named.sequence = sequence;
    olvar::Frame reply;
    const Outcome outcome = transact(olvar::CmdMaskedWrite, olvar::encode(named), reply, instance);
    // Only touch the memory if it still speaks of this entry: a read of a
    // newer generation may have moved on meanwhile.
    return memory.with(m_plcKey, request.file, [&](QueueMemory& m) -> short {
        const bool ours = m.sequence == sequence && m.state == State::AckInFlight;
        if (outcome == Outcome::Restarted) {
            // Not sent: the reconnect found a restarted PLC, which forgot the entry.
            if (m.state == State::Forgotten)
                m.state = State::Empty;
            return kLinkFailure;
        }
        if (outcome != Outcome::Ok) {
            if (ours)
                m.state = State::AckUnknown;
            return kLinkFailure;
        }
        if (reply.header.status != olvar::StatusOk) {
            if (ours)
                m.state = before == State::AckInFlight ? State::AckUnknown : before;
            return plcResult(reply.header.status);
        }
        if (ours)
            m.state = State::Acked;
        return 0;
    });
}

} // namespace tarvo
