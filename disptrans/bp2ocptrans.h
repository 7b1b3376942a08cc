// The OCP bus-trace decoder: turns the byte stream that the bus tracer records into a text
// table of OCP bus transfers.
//
// The caller opens the output file, hands it and the tracer configuration to init_bp2ocptrans,
// optionally writes the banner, feeds every byte of the trace memory or FIFO stream to
// bp2ocptrans in stream order and at the end writes the table end. Packet texts, events and
// transfer lines go into the output file as each packet completes (each line flushed at once);
// the decoder's own error notes go to standard output. One decoder per process: the state is
// global and reset by init_bp2ocptrans. Every byte takes constant work and no allocation, so a
// live stream can be translated while it is read.
//
// The stream: synchronisation is at least nine 0x00 bytes followed by 0x01 (a capture around a
// trigger at 50 % or 100 % starts mid-stream and is skipped until it); then packets, whose
// header's bits 7..5 give the class: 000 one-byte events, 001 cycle count (1 to 5 bytes), 010
// and 011 request (1 to 6 bytes), 100 and 101 data (bit 0 clear) or response (bit 0 set), 110
// and 111 undefined. In cycle and request packets bit 0 of every byte continues the packet.
#ifndef BP2OCPTRANS_H
#define BP2OCPTRANS_H

#include <cstdio>

// What the decoder needs to know of the tracer's settings (the bus-tracer console fills it).
typedef struct dsub_tracer_cfg {
    unsigned int transport_mode;       // 0 buffer, 1 FIFO
    unsigned int trigger_mode;         // 0 disabled, 1 at 0 %, 2 at 50 %, 3 at 100 %
    unsigned int trace_mode;           // 0 data mode, 1 traffic-analysis mode
    unsigned int trace_base_address;   // bits 31..23 in place
    unsigned int trace_upper_address;  // not used by the decoder
    unsigned int trace_lower_address;  // not used by the decoder
    unsigned int trace_operation;      // 0 always off, 1 always on, 2 by match
    unsigned int enable_trace_tagid : 1;
    unsigned int data;               // not used by the decoder
    unsigned int byte_check_enable;  // not used by the decoder
} dsub_tracer_cfg;

enum header_type {
    TYPE_UNKNOWN = 0,
    TYPE_MISC_PACKET = 1,
    TYPE_CYCLE_COUNT = 2,
    TYPE_EXT_PACKET = 3,
    TYPE_REQ_PACKET = 4,
    TYPE_DATA_PACKET = 5,
    TYPE_RESP_PACKET = 6,
};

enum { RESP_NULL = 0, RESP_DVA = 1, RESP_FAIL = 2, RESP_ERR = 3 };

enum {
    CMD_IDLE = 0,
    CMD_WR = 1,
    CMD_RD = 2,
    CMD_RDEX = 3,
    CMD_RDL = 4,
    CMD_WRNP = 5,
    CMD_WRC = 6,
    CMD_BCST = 7,
};

enum { BS_INCR = 0, BS_WRAP = 2, BS_XOR = 4, BS_STRM = 5 };

enum {
    BYTE_SYNCPAT = 0x00,
    BYTE_SYNCHEAD = 0x01,
    BYTE_TRIGGER = 0x02,
    BYTE_TRACE_OFF = 0x04,
    BYTE_IGNORE_PACKET = 0x06,
    BYTE_FIFO_OVERFLOW = 0x0A,
};

// Resets the decoder for a new stream written to `out` with the settings `cfg` (both kept; the
// configuration is read as the stream goes). A null `out` decodes without writing.
void init_bp2ocptrans(FILE* out, dsub_tracer_cfg* cfg);
// Feeds one stream byte (its low 8 bits).
void bp2ocptrans(unsigned int byte);
// The table's banner and its end, into the output file.
void print_transfer_banner(void);
void print_transfer_end(void);

// The most bytes one line lists; further bytes of a longer run (only a malformed stream gives
// one) are decoded but not listed.
constexpr int BP2OCP_LIST_BYTES_MAX = 42;

#endif
