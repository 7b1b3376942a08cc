// A connected pair of stream sockets for framing tests: a socketpair on Linux, a loopback TCP
// pair on Windows (which has no socketpair). Every wait is bounded.
#ifndef ZOR_TEST_SOCK_PAIR_H
#define ZOR_TEST_SOCK_PAIR_H

#include <string>

#include "zor_ep_platform.h"

namespace zor_test {

// Makes a connected pair; false when the platform refuses.
bool sock_pair(SOCKET& a, SOCKET& b);
void sock_close(SOCKET s);

// The local port of a bound socket (0 when unknown), and a client connected to that port on
// the loopback address (INVALID_SOCKET when it cannot connect).
int sock_port(SOCKET s);
SOCKET sock_connect(int port);

// A loopback port that was free a moment ago (0 when none could be found), for a test that
// must name a port: the driver takes no port 0.
int sock_free_port();

// Writes all of `bytes` (one send call where the platform allows).
bool sock_send(SOCKET s, const std::string& bytes);

// Whether `s` has something to read (or was closed by its peer) within `ms` milliseconds.
bool sock_readable(SOCKET s, int ms);

// Reads what arrives within `ms` milliseconds of quiet (at most `limit` bytes).
std::string sock_drain(SOCKET s, int ms = 100, size_t limit = 1 << 20);

}  // namespace zor_test

#endif
