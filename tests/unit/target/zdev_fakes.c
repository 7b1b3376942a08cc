// Stand-ins for what zdevlib uses outside itself: the GDB File-I/O trap stubs over files held
// in memory (with a log of the writes), canned stat and timeval replies as GDB sends them
// (big-endian words), and the CP3 primitives over a register file the tests set.
#include "zdev_fakes.h"

#include "zor_cp3.h"
#include "zor_gdb_io.h"

// Tests preset the two globals below, run zdevlib against these stubs, then inspect what the stubs
// recorded there. A file is a slot of fake_io.files that keeps its name and contents after close,
// and its one position is shared by read, write and lseek. The failure switches are looked at on
// every call, so a test can flip them between calls. Call fake_reset first in a case that needs
// clean counters, because nothing else clears the call counts.
struct fake_io fake_io;
struct fake_cp3 fake_cp3;

void fake_reset(void)
{
    zdev_memset(&fake_io, 0, sizeof fake_io);
    zdev_memset(&fake_cp3, 0, sizeof fake_cp3);
}

// Closed files match too, which is how a reopened file finds its old contents. Comparing lengths
// first keeps a prefix from matching.
static struct fake_file* by_name(const char* name)
{
    for (int i = 0; i < FAKE_FILES; ++i)
        if (fake_io.files[i].exists && zdev_strlen(fake_io.files[i].name) == zdev_strlen(name) &&
            zdev_memeq(fake_io.files[i].name, name, zdev_strlen(name)))
            return &fake_io.files[i];
    return 0;
}

struct fake_file* fake_file(const char* name)
{
    return by_name(name);
}

// A closed slot keeps its descriptor, so callers must also test open.
static struct fake_file* by_fd(int fd)
{
    for (int i = 0; i < FAKE_FILES; ++i)
        if (fake_io.files[i].exists && fake_io.files[i].fd == fd) return &fake_io.files[i];
    return 0;
}

int zor_gdb_open(const char* name, int flags, int mode)
{
    (void)mode;
    // Counts attempts, including those that fail below.
    ++fake_io.opens;
    if (fake_io.fail_open) return -1;
    struct fake_file* f = by_name(name);
    // O_CREAT with O_EXCL refuses an existing name even when that file is closed.
    if (f && (flags & ZOR_GDB_O_CREAT) && (flags & ZOR_GDB_O_EXCL)) return -1;
    if (!f) {
        if (!(flags & ZOR_GDB_O_CREAT)) return -1;
        for (int i = 0; i < FAKE_FILES && !f; ++i)
            if (!fake_io.files[i].exists) f = &fake_io.files[i];
        if (!f) return -1;
        // Clearing the slot also zeroes its size and position. The name must fit the 64 bytes of
        // name, terminator included.
        zdev_memset(f, 0, sizeof *f);
        f->exists = 1;
        zdev_memcpy(f->name, name, zdev_strlen(name) + 1);
        ++fake_io.creates;
    }
    if (flags & ZOR_GDB_O_TRUNC) f->size = 0;
    // The descriptor follows from the slot, so reopening a file yields the same number; slot 0
    // gives 3.
    f->fd = 3 + (int)(f - fake_io.files);
    f->open = 1;
    f->pos = 0;
    return f->fd;
}

int zor_gdb_close(int fd)
{
    struct fake_file* f = by_fd(fd);
    ++fake_io.closes;
    if (!f || !f->open) return -1;
    f->open = 0;
    return 0;
}

int zor_gdb_read(int fd, void* buf, int len)
{
    struct fake_file* f = by_fd(fd);
    if (!f || !f->open) return -1;
    int n = f->size - f->pos;
    if (n > len) n = len;
    // After a seek beyond the end the remainder is negative; it becomes 0, which reads as end of
    // file.
    if (n < 0) n = 0;
    zdev_memcpy(buf, f->data + f->pos, (size_t)n);
    f->pos += n;
    ++fake_io.reads;
    return n;
}

int zor_gdb_write(int fd, const void* buf, int len)
{
    ++fake_io.writes;
    if (len > fake_io.longest_write) fake_io.longest_write = len;
    if (fd == 1 || fd == 2 || fd == 5) {  // the console (5: a handle for fprintf)
        fake_io.console_fd = fd;
        // One byte stays free for the terminator. Text beyond that is dropped, yet the full length
        // is still returned, so the writer sees success.
        for (int i = 0; i < len && fake_io.console_len + 1 < FAKE_CONSOLE; ++i)
            fake_io.console[fake_io.console_len++] = ((const char*)buf)[i];
        fake_io.console[fake_io.console_len] = '\0';
        return len;
    }
    struct fake_file* f = by_fd(fd);
    if (!f || !f->open) return -1;
    int n = len;
    // Half the request, rounded down, is really stored and reported: a 4-byte write stores 2
    // bytes.
    if (fake_io.short_writes) n = len / 2;
    if (f->pos + n > FAKE_FILE_SIZE) n = FAKE_FILE_SIZE - f->pos;
    zdev_memcpy(f->data + f->pos, buf, (size_t)n);
    f->pos += n;
    // Overwriting the middle of a file leaves its size alone; only writing past the end grows it.
    if (f->pos > f->size) f->size = f->pos;
    // The log stops at its last entry while file_writes keeps counting.
    if (fake_io.file_writes < FAKE_WRITE_LOG) fake_io.write_len[fake_io.file_writes] = n;
    ++fake_io.file_writes;
    return n;
}

int zor_gdb_lseek(int fd, int offset, int whence)
{
    struct fake_file* f = by_fd(fd);
    if (!f || !f->open) return -1;
    int at = whence == ZOR_GDB_SEEK_SET   ? offset
             : whence == ZOR_GDB_SEEK_END ? f->size + offset
                                          : f->pos + offset;
    // A position past size but within the buffer is accepted.
    if (at < 0 || at > FAKE_FILE_SIZE) return -1;
    f->pos = at;
    return at;
}

// Stores byte by byte, so the result does not depend on the host's byte order: 0x12345678 becomes
// 12 34 56 78.
static void put_be(void* p, uint32_t v)
{
    uint8_t* b = (uint8_t*)p;
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

static int stat_reply(stat_gdb_t* st)
{
    ++fake_io.stat_calls;
    fake_io.stat_record_given = st != 0;
    // On failure the record stays untouched, so a test can tell whether the caller converted it
    // anyway.
    if (fake_io.stat_result != 0 || st == 0) return fake_io.stat_result;
    for (int i = 0; i < 16; ++i) put_be((uint32_t*)st + i, fake_io.stat_words[i]);
    return 0;
}

int zor_gdb_stat_imp(const char* path, stat_gdb_t* st)
{
    (void)path;
    return stat_reply(st);
}

int zor_gdb_fstat_imp(int fd, stat_gdb_t* st)
{
    fake_io.fstat_fd = fd;
    return stat_reply(st);
}

int zor_gdb_gettimeofday_imp(timeval_gdb_t* tv, void* tz)
{
    ++fake_io.tod_calls;
    fake_io.tod_record_given = tv != 0;
    if (fake_io.tod_result != 0) return fake_io.tod_result;
    if (tv) {
        put_be(&tv->tv_sec, fake_io.tod_words[0]);
        put_be(&tv->tv_usec_h, fake_io.tod_words[1]);
        put_be(&tv->tv_usec_l, fake_io.tod_words[2]);
    }
    if (tz) {
        put_be((uint32_t*)tz, fake_io.tz_words[0]);
        put_be((uint32_t*)tz + 1, fake_io.tz_words[1]);
    }
    return 0;
}

// ---- CP3 --------------------------------------------------------------------------------------

static unsigned pick(uint32_t n)
{
    // Numbers above 2 all select counter 3, so 7 reads the same registers as 3.
    return n <= 2 ? n : 3;
}

void zor_cp3_init(void)
{
    ++fake_cp3.inits;
    fake_cp3.control = 0;
    zdev_memset(fake_cp3.reg, 0, sizeof fake_cp3.reg);
}

void zor_cp3_start(uint32_t control)
{
    fake_cp3.control = control;
    ++fake_cp3.starts;
}

void zor_cp3_stop(void)
{
    fake_cp3.control = 0;
}

void zor_cp3_save_counters(uint32_t* words)
{
    fake_cp3.control = 0;
    // Low word first for each counter: words[2] and words[3] are counter 1. Counting is stopped
    // before the copy.
    for (int i = 0; i < 8; ++i) words[i] = fake_cp3.reg[i];
}

void cp3_clear_counter(void)
{
    zdev_memset(fake_cp3.reg, 0, sizeof fake_cp3.reg);
}

uint32_t zor_cp3_get_counter_hi(uint32_t n)
{
    // Only fetches of the high word are counted.
    ++fake_cp3.reads;
    // The mask limits a counter to 48 bits, whatever a test stored in the high register.
    return fake_cp3.reg[2 * pick(n) + 1] & 0xFFFFu;
}

uint32_t zor_cp3_get_counter_lo(uint32_t n)
{
    return fake_cp3.reg[2 * pick(n)];
}

void zor_cp3_set_counter_lo(uint32_t n, uint32_t value)
{
    fake_cp3.reg[2 * pick(n)] = value;
}

// Takes the counter number as is, without pick, so it must be 0 to 3.
void fake_cp3_set(unsigned counter, uint64_t value)
{
    fake_cp3.reg[2 * counter] = (uint32_t)value;
    fake_cp3.reg[2 * counter + 1] = (uint32_t)(value >> 32);
}

void fake_cp3_tick(uint64_t d0, uint64_t d1, uint64_t d2, uint64_t d3)
{
    const uint64_t d[4] = {d0, d1, d2, d3};
    for (unsigned k = 0; k < 4; ++k) {
        // Adding in 64 bits carries into the high word: low 0xFFFFFFFF plus 1 gives low 0, high 1.
        // The control word is not consulted, so ticks count even while stopped.
        const uint64_t v = ((uint64_t)fake_cp3.reg[2 * k + 1] << 32 | fake_cp3.reg[2 * k]) + d[k];
        fake_cp3_set(k, v);
    }
}

int zdev_test_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char* at = fake_io.printed + fake_io.printed_len;
    int room = FAKE_CONSOLE - fake_io.printed_len;
    int n = zdev_vformat(at, room, fmt, ap);
    va_end(ap);
    // n is the untruncated length, so a cut text advances only by what was stored. The next call
    // then starts on the terminator and appends.
    fake_io.printed_len += n < room ? n : room - 1;
    return n;
}
