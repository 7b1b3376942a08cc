// Reads a URL whole through the HTTP source, in reads of 64 KB, and prints the byte count and
// a checksum of what it read (FNV-1a, 64 bits).
//     bench_http_get URL

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "http_source.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_http_get URL\n");
        return 2;
    }
    vorna::media::HttpSource source(argv[1]);
    long length = 0;
    if (source.GetLength(&length) != 0) {
        std::fprintf(stderr, "no length for %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> buf(65536);
    uint64_t hash = 1469598103934665603ull;
    long at = 0;
    while (at < length) {
        int32_t n = source.ReadAt(at, buf.data(), buf.size());
        if (n <= 0) {
            std::fprintf(stderr, "read at %ld: %d\n", at, int(n));
            return 1;
        }
        for (int32_t i = 0; i < n; ++i) hash = (hash ^ buf[size_t(i)]) * 1099511628211ull;
        at += n;
    }
    std::printf("%ld %016" PRIx64 "\n", at, hash);
    return 0;
}
