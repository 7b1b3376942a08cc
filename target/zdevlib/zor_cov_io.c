/* zdevlib: coverage data file I/O over GDB File-I/O. */
#include "zor_cov_io.h"

#include "zor_gdb_io.h"

struct zorcov_var_t zorcov_var;

int zor_cov_open(const char* name)
{
    int fd;
    if (zorcov_var.file != 0) {
        zor_gdb_printf("File %s open error!\n", name);
        return 0;
    }
    zorcov_var.start = 0;
    zorcov_var.offset = 0;
    zorcov_var.length = 0;
    zorcov_var.overread = (uint32_t)-1;
    zorcov_var.error = 0;
    zorcov_var.mode = 0;
    /* Creates a missing file; an existing one makes this open fail, which is fine. */
    fd = zor_gdb_open(name, ZOR_GDB_O_CREAT | ZOR_GDB_O_EXCL, 0666);
    if (fd >= 0) zor_gdb_close(fd);
    /* The handle is kept even when the open failed: the next open is refused until close. */
    zorcov_var.file = zor_gdb_open(name, ZOR_GDB_O_RDWR, 0666);
    return zorcov_var.file >= 3;
}

int zor_cov_close(void)
{
    /* Buffered words are not written here: the caller seeks before closing. */
    if (zorcov_var.file > 0) zor_gdb_close(zorcov_var.file);
    zorcov_var.file = 0;
    zorcov_var.length = 0;
    zorcov_var.mode = 0;
    return zorcov_var.error;
}

/* Writes out the first k buffered words. */
static void write_block(uint32_t k)
{
    const int bytes = (int)(4 * k);
    if (zor_gdb_write(zorcov_var.file, zorcov_var.buffer, bytes) != bytes) zorcov_var.error = 1;
    zorcov_var.start += k;
    zorcov_var.offset -= k;
}

/* Room for n (1 or 2) more words; the words go at the returned place. */
static uint32_t* write_words(uint32_t n)
{
    uint32_t* w;
    if (zorcov_var.offset >= ZOR_COV_BLOCK) {
        write_block(ZOR_COV_BLOCK);
        if (zorcov_var.offset != 0) zorcov_var.buffer[0] = zorcov_var.buffer[ZOR_COV_BLOCK];
    }
    w = &zorcov_var.buffer[zorcov_var.offset];
    zorcov_var.offset += n;
    zorcov_var.mode = -1;
    return w;
}

/* n (1 or 2) words from the buffer, refilled when needed; 0 past the end of the file. */
static const uint32_t* read_words(uint32_t n)
{
    uint32_t left = zorcov_var.length - zorcov_var.offset;
    const uint32_t* w;
    if (left < n) {
        int got;
        zorcov_var.start += zorcov_var.offset;
        if (left == 1) zorcov_var.buffer[0] = zorcov_var.buffer[zorcov_var.offset];
        zorcov_var.offset = 0;
        zorcov_var.length = left;
        got = zor_gdb_read(zorcov_var.file, &zorcov_var.buffer[left], 4 * ZOR_COV_BLOCK);
        if (got > 0) zorcov_var.length += (uint32_t)got / 4;
        left = zorcov_var.length;
        if (left < n) {
            zorcov_var.overread += n - left;
            zorcov_var.length = 0;
            return 0;
        }
    }
    w = &zorcov_var.buffer[zorcov_var.offset];
    zorcov_var.offset += n;
    return w;
}

uint32_t zor_cov_read_unsigned(void)
{
    const uint32_t* w = read_words(1);
    return w ? w[0] : 0;
}

int64_t zor_cov_read_counter(void)
{
    const uint32_t* w = read_words(2);
    if (!w) return 0;
    if (w[1] & 0x80000000u) zorcov_var.error = -1;
    return (int64_t)((uint64_t)w[1] << 32 | w[0]);
}

void zor_cov_read_summary(struct zorcov_summary* s)
{
    s->checksum = zor_cov_read_unsigned();
    s->ctrs.num = zor_cov_read_unsigned();
    s->ctrs.runs = zor_cov_read_unsigned();
    s->ctrs.sum_all = (uint64_t)zor_cov_read_counter();
    s->ctrs.run_max = (uint64_t)zor_cov_read_counter();
    s->ctrs.sum_max = (uint64_t)zor_cov_read_counter();
}

void zor_cov_seek(uint32_t position)
{
    int at;
    /* Only words written since the last seek go out: after reading, the buffer holds the
       file's own words, and writing them here would put them at the wrong place. */
    if (zorcov_var.mode < 0 && zorcov_var.offset > 0) write_block(zorcov_var.offset);
    zorcov_var.offset = 0;
    zorcov_var.length = 0;
    zorcov_var.mode = 0;
    if (position == 0)
        at = zor_gdb_lseek(zorcov_var.file, 0, ZOR_GDB_SEEK_END);
    else
        at = zor_gdb_lseek(zorcov_var.file, (int)(4 * position), ZOR_GDB_SEEK_SET);
    zorcov_var.start = at > 0 ? (uint32_t)at / 4 : 0;
}

void zor_cov_write_unsigned(uint32_t value)
{
    *write_words(1) = value;
}

void zor_cov_write_tag_length(uint32_t tag, uint32_t length)
{
    uint32_t* w = write_words(2);
    w[0] = tag;
    w[1] = length;
}

void zor_cov_write_counter(int64_t value)
{
    uint32_t* w = write_words(2);
    w[0] = (uint32_t)value;
    w[1] = (uint32_t)((uint64_t)value >> 32);
    if (value < 0) zorcov_var.error = -1;
}

void zor_cov_write_summary(uint32_t tag, const struct zorcov_summary* s)
{
    zor_cov_write_tag_length(tag, 9);
    zor_cov_write_unsigned(s->checksum);
    zor_cov_write_unsigned(s->ctrs.num);
    zor_cov_write_unsigned(s->ctrs.runs);
    zor_cov_write_counter((int64_t)s->ctrs.sum_all);
    zor_cov_write_counter((int64_t)s->ctrs.run_max);
    zor_cov_write_counter((int64_t)s->ctrs.sum_max);
}
