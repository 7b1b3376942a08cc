// GDB clients held in memory: the platform layer's socket reads, writes and peer check are
// replaced at link time (ld --wrap) by these, so that a target feeds the GDB server exactly the
// reads it chooses, sees every byte the server writes, and opens no socket.
//
// A socket number names one client. Each queued read is handed out whole by one read of the
// server (cut to the size it asks for); a read with nothing queued is a broken rule of the
// service loop (it reads only when the socket is readable) and ends the run.
#ifndef ZOR_FUZZ_CLIENT_H
#define ZOR_FUZZ_CLIENT_H

#include <string>
#include <vector>

#include "zor_ep_platform.h"

namespace zor_fuzz {

// Forgets every client, its reads and what it was sent; writes succeed and peers are connected.
void clients_reset();

// The next read of `s` gets these bytes.
void client_send(SOCKET s, const std::string& bytes);
// The next read of `s` finds the connection closed by the peer (0), or failing (-1).
void client_close(SOCKET s, bool failed);
// Whether a read of `s` is queued.
bool client_has_reads(SOCKET s);

// Everything the server wrote to `s`, and the count of reads it made on any socket.
const std::string& client_received(SOCKET s);
unsigned long client_reads_served();
// What the server's last read of any socket returned: a byte count, 0 closed, -1 failed.
int client_last_read();

// Every write of the server fails (on) from now on, or succeeds again (off).
void clients_refuse_writes(bool on);
// The peer check of the reply writer answers not connected (on) or connected (off).
void clients_gone(bool on);

// The client's side of the framing: `data` as one packet with its checksum, and what the
// server wrote split into acknowledgements and packets, every packet whole and its checksum
// right (a broken rule otherwise); the packets' data.
std::string frame(const std::string& data);
std::vector<std::string> frames_of(const std::string& bytes);

}  // namespace zor_fuzz

#endif
