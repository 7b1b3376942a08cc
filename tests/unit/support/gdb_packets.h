// GDB memory-write packets as a client builds them, for the back-end tests.
#ifndef ZOR_TEST_GDB_PACKETS_H
#define ZOR_TEST_GDB_PACKETS_H

#include <cstddef>
#include <cstdio>
#include <string>

// "X<addr>,<n>:" (binary) or "M<addr>,<n>:" (hex).
inline std::string gdb_write_head(bool binary, unsigned long long addr, std::size_t n)
{
    char head[64];
    std::snprintf(head, sizeof head, "%c%llx,%zx:", binary ? 'X' : 'M', addr, n);
    return head;
}

// Two hex digits per byte, as "m" replies and "M" packets carry them.
template <class Bytes>
std::string gdb_hex(const Bytes& bytes)
{
    std::string text;
    for (unsigned int b : bytes) {
        char d[3];
        std::snprintf(d, sizeof d, "%02x", b & 0xFF);
        text += d;
    }
    return text;
}

// The bytes of an "X" packet: '$', '#', '}' and '*' escaped.
template <class Bytes>
std::string gdb_binary(const Bytes& bytes)
{
    std::string text;
    for (unsigned int b : bytes) {
        if (b == '$' || b == '#' || b == '}' || b == '*') {
            text += '}';
            text += static_cast<char>(b ^ 0x20);
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

template <class Bytes>
std::string gdb_write_packet(bool binary, unsigned long long addr, const Bytes& bytes)
{
    return gdb_write_head(binary, addr, bytes.size()) +
           (binary ? gdb_binary(bytes) : gdb_hex(bytes));
}

#endif
