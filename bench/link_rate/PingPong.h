#pragma once
// The raw limit of a request/reply exchange: blocking loopback TCP with
// Nagle off, a server thread that answers each request with a reply of the
// scheduled size, and nothing else.
#include <cstddef>
#include <vector>

struct Exchange {
    std::size_t requestSize;
    std::size_t replySize;
};

// Runs every exchange in order over one connection; returns the moment each
// exchange ended, in seconds from the first request, or nothing when the
// sockets failed.
std::vector<double> TimePingPong(const std::vector<Exchange>& exchanges);
