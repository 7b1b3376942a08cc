/*
 * fillpad: copies a file to "<input>.pad" and pads the copy with 0xFF bytes up to a given size,
 * so that an image fills a fixed flash area.
 *
 *   fillpad <input> <size>
 *
 * size is a decimal byte count (0 .. 4294967295). A size not above the input's length gives an
 * exact copy. Exit status 0 on success; -1 after a message when an argument is missing or bad,
 * a file cannot be opened, the output is the input under another name, or a read or write fails
 * (then no output file is left behind).
 * Only the C library is used; the Windows build opens both files in binary mode.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The output is opened without truncation: it is emptied only once it is known not to be the
 * input under another name (a symbolic or hard link), which truncation would destroy. */
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define FILLPAD_OPEN_IN(name) _open((name), _O_RDONLY | _O_BINARY)
#define FILLPAD_OPEN_OUT(name) _open((name), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE)
#define FILLPAD_READ(fd, buf, n) _read((fd), (buf), (unsigned int)(n))
#define FILLPAD_WRITE(fd, buf, n) _write((fd), (buf), (unsigned int)(n))
#define FILLPAD_CLOSE(fd) _close(fd)
#define FILLPAD_TRUNCATE(fd) _chsize((fd), 0)
static int fillpad_is_file(int fd)
{
    struct _stat st;
    return _fstat(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
/* The C library has no file identity on Windows: the volume and the file index name a file. */
static int fillpad_same_file(int a, int b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    HANDLE ha = (HANDLE)_get_osfhandle(a);
    HANDLE hb = (HANDLE)_get_osfhandle(b);
    if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(ha, &ia) || !GetFileInformationByHandle(hb, &ib)) {
        return 0;
    }
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
#else
#include <unistd.h>
#define FILLPAD_OPEN_IN(name) open((name), O_RDONLY | O_NONBLOCK)
/* Read and write for everyone, less the process's file-creation mask. */
#define FILLPAD_OPEN_OUT(name) open((name), O_WRONLY | O_CREAT | O_NONBLOCK, 0666)
#define FILLPAD_READ(fd, buf, n) read((fd), (buf), (n))
#define FILLPAD_WRITE(fd, buf, n) write((fd), (buf), (n))
#define FILLPAD_CLOSE(fd) close(fd)
#define FILLPAD_TRUNCATE(fd) ftruncate((fd), 0)
static int fillpad_is_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
static int fillpad_same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
#endif

#define FILLPAD_BUF 1024
#define FILLPAD_SUFFIX ".pad"

/* A decimal size as atoi reads it (leading white space, an optional '+', digits), but only a
 * whole, non-negative number that fits 32 bits is accepted. */
static int fillpad_parse_size(const char* text, uint32_t* size)
{
    uint64_t v = 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > UINT32_MAX) return 0;
    }
    if (*p != '\0') return 0;
    *size = (uint32_t)v;
    return 1;
}

/* Writes all n bytes, going on after short writes. */
static int fillpad_write_all(int fd, const unsigned char* buf, size_t n)
{
    while (n > 0) {
        long done = (long)FILLPAD_WRITE(fd, buf, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return 0;
        }
        buf += done;
        n -= (size_t)done;
    }
    return 1;
}

static void fillpad_io_error(const char* what)
{
    int err = errno;
    printf("%s error: Error %d:%s\n", what, err, strerror(err));
}

int main(int argc, char** argv)
{
    const char* prog = argc > 0 ? argv[0] : "fillpad";
    char out_name[FILLPAD_BUF];
    unsigned char buf[FILLPAD_BUF];
    uint32_t size = 0;
    uint64_t total = 0;
    int in, out, err, out_is_file, ok = 1;

    if (argc < 3 || !fillpad_parse_size(argv[2], &size)) {
        printf("Usage: %s <input-filename> <size>\n", prog);
        return -1;
    }
    in = FILLPAD_OPEN_IN(argv[1]);
    if (in < 0) {
        err = errno;
        printf("Error opening file %s.  Error %d:%s\n", argv[1], err, strerror(err));
        return -1;
    }
    if (strlen(argv[1]) + sizeof FILLPAD_SUFFIX > sizeof out_name) {
        /* The output name would not fit its buffer. */
        err = ENAMETOOLONG;
        printf("Error opening file %s%s ,  Error %d:%s\n", argv[1], FILLPAD_SUFFIX, err,
               strerror(err));
        FILLPAD_CLOSE(in);
        return -1;
    }
    strcpy(out_name, argv[1]);
    strcat(out_name, FILLPAD_SUFFIX);
    out = FILLPAD_OPEN_OUT(out_name);
    if (out < 0) {
        err = errno;
        printf("Error opening file %s ,  Error %d:%s\n", out_name, err, strerror(err));
        FILLPAD_CLOSE(in);
        return -1;
    }
    if (fillpad_same_file(in, out)) {
        printf("Error opening file %s ,  it is the input file %s\n", out_name, argv[1]);
        FILLPAD_CLOSE(out);
        FILLPAD_CLOSE(in);
        return -1;
    }
    out_is_file = fillpad_is_file(out);
    /* A device or pipe named as the output is written as it is. */
    if (out_is_file && FILLPAD_TRUNCATE(out) != 0) {
        err = errno;
        printf("Error opening file %s ,  Error %d:%s\n", out_name, err, strerror(err));
        FILLPAD_CLOSE(out);
        FILLPAD_CLOSE(in);
        return -1;
    }

    /* Copy. */
    for (;;) {
        long n = (long)FILLPAD_READ(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            fillpad_io_error("read");
            ok = 0;
            break;
        }
        if (!fillpad_write_all(out, buf, (size_t)n)) {
            fillpad_io_error("write");
            ok = 0;
            break;
        }
        total += (uint64_t)n;
    }

    /* Pad. */
    memset(buf, 0xFF, sizeof buf);
    while (ok && total < size) {
        uint64_t left = size - total;
        size_t n = left < sizeof buf ? (size_t)left : sizeof buf;
        if (!fillpad_write_all(out, buf, n)) {
            fillpad_io_error("write");
            ok = 0;
            break;
        }
        total += n;
    }

    FILLPAD_CLOSE(in);
    if (FILLPAD_CLOSE(out) != 0 && ok) {
        fillpad_io_error("write");
        ok = 0;
    }
    if (!ok) {
        /* A partial copy is worse than none; a device named as the output is left alone. */
        if (out_is_file) remove(out_name);
        return -1;
    }
    return 0;
}
