#include "fuzz_client.h"

#include <cstring>
#include <deque>
#include <map>

#include "fuzz_support.h"

namespace zor_fuzz {

namespace {

struct queued_read {
    std::string bytes;
    int end;  // 1: these bytes; 0: closed; -1: failed
};

struct client {
    std::deque<queued_read> reads;
    std::string received;
};

std::map<SOCKET, client> clients;
unsigned long reads_served = 0;
int last_read = 0;
bool refuse_writes = false;
bool peers_gone = false;

int fake_recv(SOCKET s, char* buf, int size)
{
    ZOR_FUZZ_CHECK(size > 0);
    auto it = clients.find(s);
    ZOR_FUZZ_CHECK(it != clients.end() && !it->second.reads.empty());  // read when not readable
    queued_read r = std::move(it->second.reads.front());
    it->second.reads.pop_front();
    ++reads_served;
    last_read = r.end;
    if (r.end <= 0) return r.end;
    // A read of fewer bytes than were sent leaves the rest for the next read.
    const size_t n = r.bytes.size() < static_cast<size_t>(size) ? r.bytes.size() : size;
    std::memcpy(buf, r.bytes.data(), n);
    if (n < r.bytes.size()) it->second.reads.push_front({r.bytes.substr(n), 1});
    last_read = static_cast<int>(n);
    return last_read;
}

int fake_send(SOCKET s, const char* buf, int count)
{
    if (count <= 0) return 0;
    if (refuse_writes) return -1;
    clients[s].received.append(buf, static_cast<size_t>(count));
    return count;
}

}  // namespace

void clients_reset()
{
    clients.clear();
    reads_served = 0;
    last_read = 0;
    refuse_writes = false;
    peers_gone = false;
}

void client_send(SOCKET s, const std::string& bytes)
{
    // An empty read would be the end of the connection; a client that sends nothing sends no read.
    if (!bytes.empty()) clients[s].reads.push_back({bytes, 1});
}

void client_close(SOCKET s, bool failed)
{
    clients[s].reads.push_back({std::string(), failed ? -1 : 0});
}

bool client_has_reads(SOCKET s)
{
    auto it = clients.find(s);
    return it != clients.end() && !it->second.reads.empty();
}

const std::string& client_received(SOCKET s)
{
    return clients[s].received;
}

unsigned long client_reads_served()
{
    return reads_served;
}

int client_last_read()
{
    return last_read;
}

void clients_refuse_writes(bool on)
{
    refuse_writes = on;
}

void clients_gone(bool on)
{
    peers_gone = on;
}

}  // namespace zor_fuzz

// The platform layer's socket calls as the GDB server's objects reach them; the link names
// them in their mangled form (tests/fuzz/CMakeLists.txt). A change of their parameters changes
// the names and the real calls would be reached: client_reads_served() then stays 0, which the
// targets check.
extern "C" int __wrap__Z16zor_ep_plat_recviPci(SOCKET s, char* buf, int size)
{
    return zor_fuzz::fake_recv(s, buf, size);
}

extern "C" int __wrap__Z16zor_ep_plat_sendiPKci(SOCKET s, const char* buf, int count)
{
    return zor_fuzz::fake_send(s, buf, count);
}

extern "C" BOOL __wrap__Z26zor_ep_plat_sock_connectedi(SOCKET)
{
    return zor_fuzz::peers_gone ? FALSE : TRUE;
}

namespace zor_fuzz {

std::string frame(const std::string& data)
{
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    static const char digits[] = "0123456789abcdef";
    return "$" + data + "#" + digits[(sum >> 4) & 15] + digits[sum & 15];
}

std::vector<std::string> frames_of(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < bytes.size()) {
        const char ch = bytes[i];
        if (ch == '+' || ch == '-') {
            ++i;
            continue;
        }
        ZOR_FUZZ_CHECK(ch == '$');
        const size_t hash = bytes.find('#', i + 1);
        ZOR_FUZZ_CHECK(hash != std::string::npos && hash + 3 <= bytes.size());
        const std::string data = bytes.substr(i + 1, hash - i - 1);
        ZOR_FUZZ_CHECK(frame(data) == bytes.substr(i, hash + 3 - i));
        out.push_back(data);
        i = hash + 3;
    }
    return out;
}

}  // namespace zor_fuzz
