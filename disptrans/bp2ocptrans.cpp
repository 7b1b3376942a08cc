// The OCP bus-trace decoder (see the header for the stream and the table).
#include "bp2ocptrans.h"

#include <cstring>

namespace {

// Room of the byte list: " %02x" per byte and the terminating NUL.
constexpr int kListChars = 128;
static_assert(3 * BP2OCP_LIST_BYTES_MAX + 1 <= kListChars, "the byte list holds its bytes");
static_assert(3 * (BP2OCP_LIST_BYTES_MAX + 1) + 1 > kListChars, "and no more");

// Zero bytes that make up a synchronisation pattern before its 0x01.
constexpr int kSyncZeros = 9;

struct packet_info {
    header_type packet_type;
    unsigned int packet_byte_index;  // bytes of the current packet so far
    unsigned int do_self_check : 1;
    unsigned int byte_sel;    // byte enables still to be filled
    unsigned int byte_index;  // data lane
};

struct ocp_transfer_tp {
    packet_info info;
    unsigned int trigger : 1;
    unsigned int data_suppressed : 1;
    unsigned int tagid;
    unsigned int cmd;
    unsigned int burstseq;
    unsigned int burstlength;  // the packet's field: the burst length less one
    unsigned int address;
    unsigned int init : 1;
    unsigned int last : 1;
    unsigned int byteen;
    unsigned char data_byte[8];
    unsigned int resp;
};

struct trans_flags_tp {
    unsigned int do_check_once : 1;
    unsigned int is_continue_valid : 1;  // the stream is synchronised
    unsigned int is_continue : 1;        // the next byte continues the current packet
    unsigned int is_translate_valid : 1;
};

struct packet_byte_tp {
    unsigned int is_valid : 1;
    unsigned int data;
};

FILE* out_file_hdl = nullptr;
dsub_tracer_cfg* tracer_cfg = nullptr;
unsigned int cycle_count = 0;
int fetch_byte_index = 0;  // bytes listed for the current line
char packet_byte_list[kListChars];
trans_flags_tp trans_flags;
ocp_transfer_tp ocp_transfer;
packet_byte_tp packet_byte[16];
int sync_zero_count = 0;  // consecutive 0x00 bytes seen while not synchronised (at most 9)

const dsub_tracer_cfg& cfg()
{
    static const dsub_tracer_cfg none{};
    return tracer_cfg != nullptr ? *tracer_cfg : none;
}

void put(const char* text)
{
    if (out_file_hdl != nullptr) std::fputs(text, out_file_hdl);
}

void flush()
{
    if (out_file_hdl != nullptr) std::fflush(out_file_hdl);
}

// Writes the byte's text at the list's current position; the position moves on only when a
// packet takes the byte (advance_list). A full list takes no more text.
void sprintf_byte_data(unsigned int byte)
{
    if (fetch_byte_index >= BP2OCP_LIST_BYTES_MAX) return;
    std::snprintf(packet_byte_list + 3 * fetch_byte_index, 4, " %02x", byte & 0xFFu);
}

void advance_list()
{
    if (fetch_byte_index < BP2OCP_LIST_BYTES_MAX) ++fetch_byte_index;
}

void reset_list()
{
    fetch_byte_index = 0;
    packet_byte_list[0] = '\0';
}

void clear_transfer_fields()
{
    ocp_transfer.trigger = 0;
    ocp_transfer.data_suppressed = 0;
    ocp_transfer.tagid = 0;
    ocp_transfer.cmd = 0;
    ocp_transfer.burstseq = 0;
    ocp_transfer.burstlength = 0;
    ocp_transfer.address = 0;
    ocp_transfer.init = 0;
    ocp_transfer.last = 0;
    ocp_transfer.byteen = 0;
    ocp_transfer.resp = 0;
}

// Counts the synchronisation pattern while the stream is not synchronised.
void find_packet_header(unsigned int byte)
{
    if (byte == BYTE_SYNCPAT) {
        if (sync_zero_count < kSyncZeros) ++sync_zero_count;
        return;
    }
    if (byte == BYTE_SYNCHEAD && sync_zero_count == kSyncZeros) {
        trans_flags.is_continue_valid = 1;
        trans_flags.is_continue = 0;
    }
    sync_zero_count = 0;
}

void identify_packet_type(unsigned int byte)
{
    ocp_transfer.info.packet_byte_index = 0;
    ocp_transfer.info.byte_index = 0;
    switch ((byte >> 5) & 7u) {
        case 0:
            ocp_transfer.info.packet_type = TYPE_MISC_PACKET;
            switch (byte) {
                case BYTE_TRIGGER:
                    put("[Event: Trigger]\n");
                    break;
                case BYTE_TRACE_OFF:
                    put("[Event: Trace Off]\n");
                    break;
                case BYTE_IGNORE_PACKET:
                    put("[Event: Ignore Packet]\n");
                    break;
                case BYTE_FIFO_OVERFLOW:
                    put("[Event: FIFO Overflow]\n");
                    break;
                default:
                    return;  // synchronisation bytes and others carry nothing
            }
            flush();
            return;
        case 1:
            ocp_transfer.info.packet_type = TYPE_CYCLE_COUNT;
            return;
        case 2:
        case 3:
            ocp_transfer.info.packet_type = TYPE_REQ_PACKET;
            return;
        case 4:
        case 5:
            ocp_transfer.info.packet_type = (byte & 1u) ? TYPE_RESP_PACKET : TYPE_DATA_PACKET;
            return;
        default: {
            ocp_transfer.info.packet_type = TYPE_UNKNOWN;
            char line[48];
            std::snprintf(line, sizeof line, "\n[ERROR: 0x%x Byte Header Undefined]", byte);
            put(line);
            flush();
            return;
        }
    }
}

// One transfer line; then the transfer's fields (not its data lanes) and the list start
// afresh.
void dump_transfer()
{
    const dsub_tracer_cfg& c = cfg();
    ocp_transfer_tp& t = ocp_transfer;
    if (c.enable_trace_tagid && c.trace_operation == 2) t.address += c.trace_base_address;

    char line[160];
    std::snprintf(line, sizeof line, "%s%s", t.trigger ? "T" : " ",
                  t.data_suppressed ? " DS" : "   ");
    put(line);
    if (c.enable_trace_tagid) {
        std::snprintf(line, sizeof line, " %4d", static_cast<int>(t.tagid));
        put(line);
    } else {
        put("  -  ");
    }
    std::snprintf(line, sizeof line, "%s%s %2d %08x%s%s",
                  t.cmd == CMD_WR   ? "   WR"
                  : t.cmd == CMD_RD ? "   RD"
                                    : "   NA",
                  t.burstseq == BS_INCR   ? " INCR"
                  : t.burstseq == BS_WRAP ? " WRAP"
                                          : "   NA",
                  static_cast<int>(t.burstlength + 1), t.address, t.init ? " I" : "  ",
                  t.last ? " L" : "  ");
    put(line);
    if (c.trace_mode == 0) {
        char* p = line + std::snprintf(line, sizeof line, " %02x ", t.byteen & 0xFFu);
        for (int lane = 7; lane >= 0; --lane, p += 2) {
            if (t.byteen & (1u << lane))
                std::snprintf(p, 3, "%02x", t.data_byte[lane]);
            else
                std::memcpy(p, "XX", 3);
        }
        std::memcpy(p, t.resp == RESP_FAIL ? " FAIL" : t.resp == RESP_ERR ? "  ERR" : "     ", 6);
        put(line);
    } else {
        put("                    ");  // the columns of the data
    }
    put(packet_byte_list);
    put("\n");
    flush();

    clear_transfer_fields();
    t.info.byte_sel = 0;
    reset_list();
}

void translate_cycle_packet(unsigned int byte)
{
    advance_list();
    const unsigned int index = ++ocp_transfer.info.packet_byte_index;
    trans_flags.is_continue = byte & 1u;
    if (index == 1) {
        cycle_count += (byte >> 1) & 0xFu;
    } else if (index <= 5) {
        static constexpr unsigned int kShift[4] = {4, 11, 18, 25};
        cycle_count += ((byte >> 1) & 0x7Fu) << kShift[index - 2];
    } else {
        std::puts("translate_cycle_packet error ...");
    }
    if (trans_flags.is_continue) return;
    char line[64];
    // The count is 32 bits wide: printed unsigned, so counts from 2^31 up are not negative.
    std::snprintf(line, sizeof line, "[Cycle: %10u]%36s", cycle_count, "");
    put(line);
    put(packet_byte_list);
    put("\n");
    flush();
    reset_list();
    cycle_count = 0;
}

void translate_request_packet(unsigned int byte)
{
    advance_list();
    const unsigned int index = ++ocp_transfer.info.packet_byte_index;
    trans_flags.is_continue = byte & 1u;
    ocp_transfer_tp& t = ocp_transfer;
    const bool tagid = cfg().enable_trace_tagid;
    const unsigned int hi5 = (byte >> 3) & 0x1Fu;  // bits 7..3
    const unsigned int lo2 = (byte >> 1) & 0x3u;   // bits 2..1
    switch (index) {
        case 1:
            t.trigger = (byte >> 5) & 1u;
            t.data_suppressed = (byte >> 4) & 1u;
            t.burstlength += (byte >> 1) & 0x7u;
            break;
        case 2:
            t.cmd = (byte & 0x80u) ? CMD_WR : CMD_RD;
            t.burstseq = (byte & 0x40u) ? BS_WRAP : BS_INCR;
            t.address += ((byte >> 1) & 0x1Fu) << 2;
            break;
        case 3:
            t.address += ((byte >> 1) & 0x7Fu) << 7;
            break;
        case 4:
            t.address += ((byte >> 1) & 0x7Fu) << 14;
            break;
        case 5:
            t.address += lo2 << 21;
            if (tagid)
                t.tagid += hi5;
            else
                t.address += hi5 << 23;
            break;
        case 6:
            t.burstlength += lo2 << 3;
            if (tagid)
                t.tagid += hi5 << 5;
            else
                t.address += ((byte >> 3) & 0xFu) << 28;
            break;
        default:
            std::puts("translate_request_packet error ...");
            break;
    }
    if (trans_flags.is_continue) return;
    // In data mode the line waits for the data packet, unless the data was suppressed.
    if (cfg().trace_mode == 1 || t.data_suppressed) dump_transfer();
}

// Moves byte_sel and byte_index on to the lowest lane still enabled (index 8 when none is).
void skip_to_enabled_lane()
{
    ocp_transfer_tp& t = ocp_transfer;
    while (t.info.byte_index < 8 && (t.info.byte_sel & 1u) == 0) {
        t.info.byte_sel >>= 1;
        ++t.info.byte_index;
    }
}

void translate_data_resp_packet(unsigned int byte)
{
    advance_list();
    ocp_transfer_tp& t = ocp_transfer;
    const unsigned int index = ++t.info.packet_byte_index;
    trans_flags.is_continue = 1;
    if (index == 1) {
        t.resp = (byte >> 3) & 3u;
        t.init = (byte >> 2) & 1u;
        t.last = (byte >> 1) & 1u;
        return;
    }
    if (index == 2) {
        t.byteen = byte & 0xFFu;
        t.info.byte_sel = t.byteen;
        if (t.byteen == 0) {
            trans_flags.is_continue = 0;
            t.info.byte_index = 8;
            dump_transfer();
        }
        return;
    }
    if (index > 10) {
        std::puts("translate_data_resp_packet error ...");
        return;
    }
    skip_to_enabled_lane();
    if (t.info.byte_index < 8) {
        t.data_byte[t.info.byte_index] = static_cast<unsigned char>(byte);
        t.info.byte_sel >>= 1;
        ++t.info.byte_index;
        skip_to_enabled_lane();
    }
    if (t.info.byte_index >= 8) t.info.byte_index = 9;
    trans_flags.is_continue = t.info.byte_index < 8;
    if (!trans_flags.is_continue) dump_transfer();
}

void translate_packet(unsigned int byte)
{
    switch (ocp_transfer.info.packet_type) {
        case TYPE_CYCLE_COUNT:
            translate_cycle_packet(byte);
            break;
        case TYPE_REQ_PACKET:
            translate_request_packet(byte);
            break;
        case TYPE_DATA_PACKET:
        case TYPE_RESP_PACKET:
            translate_data_resp_packet(byte);
            break;
        default:
            break;  // events and undefined headers are done with their header
    }
}

}  // namespace

void init_bp2ocptrans(FILE* out, dsub_tracer_cfg* cfg_in)
{
    out_file_hdl = out;
    tracer_cfg = cfg_in;
    cycle_count = 0;
    reset_list();
    ocp_transfer.info.packet_type = TYPE_UNKNOWN;
    ocp_transfer.info.packet_byte_index = 0;
    ocp_transfer.info.do_self_check = 1;
    ocp_transfer.info.byte_sel = 0;
    ocp_transfer.info.byte_index = 0;
    clear_transfer_fields();
    std::memset(ocp_transfer.data_byte, 0, sizeof ocp_transfer.data_byte);
    trans_flags.do_check_once = 0;
    trans_flags.is_continue = 0;
    trans_flags.is_translate_valid = 0;
    // A FIFO stream and a buffer that starts with the trace (no trigger, or the trigger at 0 %)
    // begin at a packet; a buffer captured around a later trigger must find the pattern first.
    const dsub_tracer_cfg& c = cfg();
    trans_flags.is_continue_valid =
        c.transport_mode == 1 || c.trigger_mode == 0 || c.trigger_mode == 1;
    sync_zero_count = 0;
    for (packet_byte_tp& p : packet_byte) {
        p.is_valid = 0;
        p.data = 0;
    }
}

void bp2ocptrans(unsigned int byte)
{
    byte &= 0xFFu;
    sprintf_byte_data(byte);
    if (!trans_flags.is_continue_valid) {
        find_packet_header(byte);
        return;
    }
    if (!trans_flags.is_continue) identify_packet_type(byte);
    translate_packet(byte);
}

void print_transfer_banner(void)
{
    put("T: Trigger, DS: Data Suppressed, CMD: Command\n");
    put("BSEQ: Burst Sequence, BL: Burst Length, ADDRESS: Address\n");
    put("I: Init Transfer, L: Last Transfer, BE: Byte Enable, DATA: Data\n");
    put("\n");
    put("T DS TAGS  CMD BSEQ BL  ADDRESS I L BE       DATA\n");
    put("- -- ---- ---- ---- -- -------- - - -- ----------------\n");
    put("<TRANSFER_DUMP_START>");
    flush();
}

void print_transfer_end(void)
{
    put("\n");
    put("<TRANSFER_DUMP_END>\n");
    put("- -- ----  --- ---- -- -------- - - -- ----------------\n");
    flush();
}
