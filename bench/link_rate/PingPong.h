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

// Runs every exchange in order over one connection; returns the seconds it
// took, or a negative value when the sockets failed.
double TimePingPong(const std::vector<Exchange>& exchanges);
