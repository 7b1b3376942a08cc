// Fuzz target: the XSVF player of the probe firmware update (zor_ep_fw_xsvf_update), playing the
// input as a file of the target's work folder through the real JTAG pin port. The port's vendor
// requests (zor_ep_usb20_vendor_in, wrapped at link time) reach an in-memory TAP: an IEEE
// 1149.1 controller with an 8-bit IR, a 32-bit IDCODE (IR 0x01, also after Test-Logic-Reset), a
// 16-bit data register that keeps what Update-DR leaves in it (IR 0x02) and a bypass bit
// (every other IR). The TAP starts each input in a state of its own (the file's length modulo
// 16), the player's first walk takes it to Test-Logic-Reset.
//
// Input: the file's bytes.
// The player's reads of the file (fread, wrapped at link time) get at most the rest of what a
// plain reading of the format says comes next: a command, or a part of XSDRINC (its first value,
// its count, each of its pieces). A read with nothing left of that piece therefore marks the end
// of the one before it; the steps the port still holds are sent then, and the piece is checked
// against what the TAP went through. A play whose shifts could pass two million clocks (long
// values, XREPEAT's retries, XSDRINC's pieces) is cut short: from the piece that passes the bound
// on, the file seems to end there.
// Rules checked:
// - after every command (and every part of XSDRINC) the TAP is in the state the file leaves it
//   in: XSTATE's and XWAIT's states, XENDIR's and XENDDR's ends after a shift, Run-Test/Idle
//   after a shift with a run-test time, Shift-DR after XSDRB and XSDRC, unchanged by the rest;
// - every clock taken in Shift-DR or Shift-IR belongs to a shift of the file (or is the one
//   clock that leaves such a state), and each shift sends the bits of its value, last byte first
//   and bit 0 first, as many as its length says;
// - a TDO compare that fails (under XTDOMASK, as the format's values compare byte by byte) is
//   retried as XREPEAT allows and then ends the play with error 2 (3 after retries); a bad
//   command (4), a bad state (5), a length past 7,000 bytes (6) end it at once;
// - the play ends with 0 exactly at XCOMPLETE; a file that ends first, or inside a command, ends
//   with 7, and the player reads nothing after the command that ended its play, nor acts on a
//   command it has not read whole;
// - the port sends only pin steps and waits, with bit 2 of a step never driven.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zor_ep_usb20.h"
#include "zor_ep_usb20_jtag.h"
#include "zor_ep_xsvf.h"

using namespace zor_fuzz;

namespace {

using bytes = std::vector<uint8_t>;

enum : int {
    kReset = 0,
    kIdle = 1,
    kShiftDr = 4,
    kExit1Dr = 5,
    kPauseDr = 6,
    kExit2Dr = 7,
    kShiftIr = 11,
    kPauseIr = 13,
    kExit2Ir = 14,
    kUpdIr = 15
};

constexpr unsigned long kClockBound = 2000000;

// ---- the TAP behind the pin steps ----------------------------------------------------------

struct clock_seen {
    uint8_t state, tdi, tdo;  // a clock taken in Shift-DR or Shift-IR
};

struct tap_model {
    static constexpr uint32_t kIdcode = 0x0A5C3093u;
    int state = kReset;
    bool tck = false;
    unsigned ir = 1;
    uint16_t data = 0;
    std::vector<uint8_t> reg;  // the register being shifted, next bit out first
    std::vector<clock_seen> shifts;
    unsigned long clocks = 0;

    static int next(int s, int tms)
    {
        static const int table[16][2] = {{1, 0},   {1, 2},   {3, 9},   {4, 5},  {4, 5},   {6, 8},
                                         {6, 7},   {4, 8},   {1, 2},   {10, 0}, {11, 12}, {11, 12},
                                         {13, 15}, {13, 14}, {11, 15}, {1, 2}};
        return table[s][tms];
    }
    int tdo() const
    {
        return (state == kShiftDr || state == kShiftIr) && !reg.empty() ? reg.front() : 0;
    }
    void load(uint32_t v, unsigned len)
    {
        reg.clear();
        for (unsigned i = 0; i < len; ++i) reg.push_back((uint8_t)((v >> i) & 1));
    }
    void clock(int tms, int tdi)
    {
        ++clocks;
        if (state == kShiftDr || state == kShiftIr) {
            shifts.push_back({(uint8_t)state, (uint8_t)tdi, (uint8_t)tdo()});
            if (!reg.empty()) {
                reg.erase(reg.begin());
                reg.push_back((uint8_t)tdi);
            }
        }
        state = next(state, tms);
        uint32_t v = 0;
        switch (state) {
            case kReset:
                ir = 1;
                break;
            case 3:  // Capture-DR
                if (ir == 1)
                    load(kIdcode, 32);
                else if (ir == 2)
                    load(data, 16);
                else
                    load(0, 1);
                break;
            case 8:  // Update-DR
                if (ir == 2) {
                    for (unsigned i = 0; i < 16 && i < reg.size(); ++i) v |= (uint32_t)reg[i] << i;
                    data = (uint16_t)v;
                }
                break;
            case 10:  // Capture-IR
                load(0x01, 8);
                break;
            case kUpdIr:
                // (a TAP that starts the input in Exit1-IR has captured nothing)
                for (unsigned i = 0; i < 8 && i < reg.size(); ++i) v |= (uint32_t)reg[i] << i;
                ir = v;
                break;
            default:
                break;
        }
    }
    void step(uint8_t s)
    {
        ZOR_FUZZ_CHECK((s & 0xF4) == 0);  // TCK, TDI and TMS only
        const bool rise = !tck && (s & 1) != 0;
        tck = (s & 1) != 0;
        if (rise) clock((s >> 3) & 1, (s >> 1) & 1);
    }
};

// ---- the file as the format reads it -------------------------------------------------------

// What the player must do with the file: the player's registers as the format sets them, the
// piece handed out last, and how the play must end.
struct reading {
    const uint8_t* file = nullptr;
    size_t size = 0;
    size_t off = 0;  // the start of the next piece

    int state = kReset, end_ir = kIdle, end_dr = kIdle;
    unsigned max_repeat = 0;
    unsigned long run_test = 0, sdr_bits = 0, budget = 0;
    size_t sdr_bytes = 0;
    bytes tdo_mask, tdo_expected, addr_mask, data_mask, tdi;

    enum { kCommand, kIncCount, kIncPiece } phase = kCommand;
    unsigned inc_left = 0;
    size_t piece_bytes = 0;

    bool started = false, in_hand = false, cut = false;
    size_t piece_at = 0, piece_len = 0, left = 0;  // the piece handed out, and what of it is left
    bool ended = false;
    int result = 0;

    tap_model* tap = nullptr;
    size_t seen = 0;  // the TAP's shift clocks this piece accounted for

    void end(int code)
    {
        if (!ended) ended = true, result = code;
    }

    // The clock that leaves a shift state, when the player walks on from one.
    void walk(int target)
    {
        if ((state == kShiftDr || state == kShiftIr) && target != state) {
            ZOR_FUZZ_CHECK(seen < tap->shifts.size());
            ZOR_FUZZ_CHECK(tap->shifts[seen].state == state);
            ++seen;
        }
        state = target;
    }
    // XSTATE's and XWAIT's walks: false for a state the player cannot walk to.
    bool walk_to(unsigned target)
    {
        if (target != kReset && target != (unsigned)state &&
            (target > kUpdIr || (target == kExit2Dr && state != kPauseDr) ||
             (target == kExit2Ir && state != kPauseIr))) {
            end(ZOR_EP_XSVF_ERR_STATE);
            return false;
        }
        walk((int)target);
        return true;
    }

    // One shift of the format, checked against the TAP's clocks: 0 or the error it ends with.
    int shift(int start, unsigned long bits, const bytes& value, const bytes* expected,
              const bytes* mask, int end_state, unsigned long wait, unsigned repeat)
    {
        if (bits == 0) {
            if (wait != 0) walk(kIdle);
            return 0;
        }
        if (bits > 8ul * value.size()) bits = 8ul * value.size();
        const bool leaving = start != end_state;
        const size_t len = value.size();
        bytes captured(len);
        bool mismatch = false;
        for (unsigned retries = 0;; ++retries) {
            walk(start);
            ZOR_FUZZ_CHECK(tap->shifts.size() - seen >= bits);
            std::fill(captured.begin(), captured.end(), 0);
            for (unsigned long i = 0; i < bits; ++i) {
                const clock_seen& c = tap->shifts[seen++];
                const size_t at = len - 1 - i / 8;
                ZOR_FUZZ_CHECK(c.state == start);
                ZOR_FUZZ_CHECK(c.tdi == ((value[at] >> (i % 8)) & 1));
                if (c.tdo != 0) captured[at] = (uint8_t)(captured[at] | (1u << (i % 8)));
            }
            mismatch = false;
            for (size_t i = 0; expected != nullptr && i < len; ++i) {
                const uint8_t m = mask == nullptr || mask->empty()
                                      ? 0xFF
                                      : (i < mask->size() ? (*mask)[i] : 0xFF);
                const uint8_t e = i < expected->size() ? (*expected)[i] : 0;
                if (((captured[i] ^ e) & m) != 0) mismatch = true;
            }
            const bool again = mismatch && retries < repeat;
            if (leaving) {
                state = start + 1;  // Exit1
                if (again && wait != 0) {
                    walk(kPauseDr);
                    walk(kShiftDr);
                    wait += wait / 4;
                } else {
                    walk(end_state);
                }
            } else {
                state = start;
            }
            if (wait != 0) walk(kIdle);
            if (!again) {
                if (!mismatch) return 0;
                return repeat != 0 ? ZOR_EP_XSVF_ERR_RETRIES : ZOR_EP_XSVF_ERR_TDO;
            }
        }
    }
    void shift_dr(bool compare)
    {
        const int r = shift(kShiftDr, sdr_bits, tdi, compare ? &tdo_expected : nullptr, &tdo_mask,
                            end_dr, run_test, max_repeat);
        if (r != 0) end(r);
    }

    unsigned long number(size_t at, int n) const
    {
        unsigned long v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | file[at + (size_t)i];
        return v;
    }
    bytes value(size_t at, size_t n) const { return bytes(file + at, file + at + n); }
    size_t have() const { return size - off; }

    // The length of the next piece (the bytes the player must read before it acts), and the
    // shift clocks it may cost at most.
    size_t next_length(unsigned long* cost) const
    {
        *cost = 0;
        const unsigned long dr = sdr_bits * ((unsigned long)max_repeat + 1) + 64;
        if (phase == kIncCount) {
            // Pieces of no bytes are played at once, without a read.
            if (have() != 0 && inc_piece_bytes() == 0) *cost = file[off] * dr;
            return 1;
        }
        if (phase == kIncPiece) {
            *cost = dr;
            return piece_bytes;
        }
        if (have() == 0) return 1;
        switch (file[off]) {
            case 1:
                return 1 + sdr_bytes;
            case 2:
            case 21: {
                const size_t w = file[off] == 2 ? 1 : 2;
                if (have() < 1 + w) return 1 + w;
                const unsigned long n = number(off + 1, (int)w);
                *cost = n + 64;
                return (n + 7) / 8 > ZOR_EP_XSVF_VALUE_MAX ? 1 + w : 1 + w + (n + 7) / 8;
            }
            case 3:
            case 11:
                *cost = dr;
                return 1 + sdr_bytes;
            case 9:
                *cost = dr;
                return 1 + 2 * sdr_bytes;
            case 4:
            case 8:
                return 5;
            case 7:
            case 18:
            case 19:
            case 20:
                return 2;
            case 10:
                return 1 + 2 * sdr_bytes;
            case 12:
            case 13:
            case 14:
                *cost = sdr_bits + 64;
                return 1 + sdr_bytes;
            case 15:
            case 16:
            case 17:
                *cost = sdr_bits + 64;
                return 1 + 2 * sdr_bytes;
            case 22: {
                const void* z = std::memchr(file + off + 1, 0, have() - 1);
                return z == nullptr ? have() + 1
                                    : (size_t)(static_cast<const uint8_t*>(z) - (file + off)) + 1;
            }
            case 23:
                return 7;
            default:
                return 1;
        }
    }

    // XSDRINC's pieces: as many bits as the data mask has set.
    size_t inc_piece_bytes() const
    {
        unsigned long ones = 0;
        for (uint8_t b : data_mask)
            for (; b != 0; b &= (uint8_t)(b - 1)) ++ones;
        return (ones + 7) / 8;
    }

    // The piece handed out has been read whole and played (with the pieces of no bytes after
    // it): what it must have done.
    void finish()
    {
        play(piece_at);
        while (!ended && phase == kIncPiece && piece_bytes == 0) play(off);
        // Every shift clock is accounted for, and the TAP is where the file left it.
        ZOR_FUZZ_CHECK(seen == tap->shifts.size());
        ZOR_FUZZ_CHECK(tap->state == state);
    }

    void play(size_t p)
    {
        if (phase == kIncCount) {
            inc_left = file[p];
            piece_bytes = inc_piece_bytes();
            phase = inc_left != 0 ? kIncPiece : kCommand;
        } else if (phase == kIncPiece) {
            const bytes next = value(p, piece_bytes);
            unsigned carry = 0;
            for (size_t i = tdi.size(); i-- > 0;) {
                const unsigned sum = tdi[i] + (i < addr_mask.size() ? addr_mask[i] : 0u) + carry;
                tdi[i] = (uint8_t)sum;
                carry = sum >> 8;
            }
            unsigned long from = 0;
            for (size_t i = data_mask.size(); i-- > 0;)
                for (unsigned bit = 0; bit < 8; ++bit) {
                    if ((data_mask[i] & (1u << bit)) == 0 || i >= tdi.size()) continue;
                    const bool one = (next[next.size() - 1 - from / 8] >> (from % 8)) & 1;
                    ++from;
                    tdi[i] = (uint8_t)(one ? tdi[i] | (1u << bit) : tdi[i] & ~(1u << bit));
                }
            shift_dr(true);
            if (--inc_left == 0) phase = kCommand;
        } else {
            const uint8_t code = file[p];
            switch (code) {
                case 0:
                    end(ZOR_EP_XSVF_OK);
                    break;
                case 1:
                    tdo_mask = value(p + 1, sdr_bytes);
                    break;
                case 2:
                case 21: {
                    const int w = code == 2 ? 1 : 2;
                    const unsigned long n = number(p + 1, w);
                    if ((n + 7) / 8 > ZOR_EP_XSVF_VALUE_MAX) {
                        end(ZOR_EP_XSVF_ERR_OVERFLOW);
                        break;
                    }
                    const int r = shift(kShiftIr, n, value(p + 1 + (size_t)w, (n + 7) / 8), nullptr,
                                        nullptr, end_ir, run_test, 0);
                    if (r != 0) end(r);
                    break;
                }
                case 3:
                case 9:
                    tdi = value(p + 1, sdr_bytes);
                    if (code == 9) tdo_expected = value(p + 1 + sdr_bytes, sdr_bytes);
                    shift_dr(true);
                    break;
                case 4:
                    run_test = number(p + 1, 4);
                    break;
                case 7:
                    max_repeat = file[p + 1];
                    break;
                case 8: {
                    const unsigned long n = number(p + 1, 4);
                    if ((n + 7) / 8 > ZOR_EP_XSVF_VALUE_MAX) {
                        end(ZOR_EP_XSVF_ERR_OVERFLOW);
                        break;
                    }
                    sdr_bits = n;
                    sdr_bytes = (n + 7) / 8;
                    break;
                }
                case 10:
                    addr_mask = value(p + 1, sdr_bytes);
                    data_mask = value(p + 1 + sdr_bytes, sdr_bytes);
                    break;
                case 11:
                    tdi = value(p + 1, sdr_bytes);
                    shift_dr(true);
                    if (!ended) phase = kIncCount;
                    break;
                case 12:
                case 13:
                case 14:
                case 15:
                case 16:
                case 17: {
                    const bool compare = code >= 15;
                    tdi = value(p + 1, sdr_bytes);
                    if (compare) tdo_expected = value(p + 1 + sdr_bytes, sdr_bytes);
                    const int e = code == 14 || code == 17 ? end_dr : kShiftDr;
                    const int r = shift(kShiftDr, sdr_bits, tdi, compare ? &tdo_expected : nullptr,
                                        nullptr, e, 0, 0);
                    if (r != 0) end(r);
                    break;
                }
                case 18:
                    if (file[p + 1] == state && (state == kPauseDr || state == kPauseIr)) break;
                    (void)walk_to(file[p + 1]);
                    break;
                case 19:
                case 20:
                    if (file[p + 1] > 1)
                        end(ZOR_EP_XSVF_ERR_STATE);
                    else if (code == 19)
                        end_ir = file[p + 1] == 0 ? kIdle : kPauseIr;
                    else
                        end_dr = file[p + 1] == 0 ? kIdle : kPauseDr;
                    break;
                case 22:
                    break;
                case 23:
                    if (file[p + 1] != state && !walk_to(file[p + 1])) break;
                    if (file[p + 2] != state) (void)walk_to(file[p + 2]);
                    break;
                default:
                    end(ZOR_EP_XSVF_ERR_COMMAND);
                    break;
            }
        }
    }

    // The player asks for more of the file: how many bytes it may have.
    size_t ask(size_t want)
    {
        if (left == 0) {
            if (!started) {
                // The first walk goes to Test-Logic-Reset, whatever state the TAP was in.
                started = true;
                ZOR_FUZZ_CHECK(tap->state == kReset);
            } else if (in_hand && !cut) {
                finish();
                ZOR_FUZZ_CHECK(!ended);  // nothing is read after the play's last command
            } else {
                // A piece cut short: the player may not have acted on it.
                ZOR_FUZZ_CHECK(tap->shifts.empty());
                ZOR_FUZZ_CHECK(tap->state == state);
                end(ZOR_EP_XSVF_ERR_END);
                return 0;
            }
            tap->shifts.clear();
            seen = 0;
            unsigned long cost = 0;
            const size_t need = next_length(&cost);
            budget += cost;
            piece_at = off;
            piece_len = need;
            cut = need > have() || budget > kClockBound;
            left = budget > kClockBound ? 0 : std::min(need, have());
            off += left;
            in_hand = true;
            if (left == 0) {
                end(ZOR_EP_XSVF_ERR_END);
                return 0;
            }
        }
        const size_t n = std::min(want, left);
        left -= n;
        return n;
    }

    // The play has returned: the piece in hand is done, and the play had to end there.
    void close()
    {
        if (in_hand && !cut && left == 0 && !ended) finish();
        ZOR_FUZZ_CHECK(started);
        ZOR_FUZZ_CHECK(ended);
    }
};

tap_model* tap = nullptr;
reading* playing = nullptr;
FILE* play_file = nullptr;
std::string path;

}  // namespace

extern "C" size_t __real_fread(void* data, size_t size, size_t n, FILE* fp);
extern "C" size_t __wrap_fread(void* data, size_t size, size_t n, FILE* fp)
{
    if (playing == nullptr || size != 1) return __real_fread(data, size, n, fp);
    // One file, the play's.
    if (play_file == nullptr) play_file = fp;
    ZOR_FUZZ_CHECK(fp == play_file);
    (void)zor_ep_usb20_jtag_flush();
    const size_t give = playing->ask(n);
    if (give == 0) return 0;
    const size_t got = __real_fread(data, 1, give, fp);
    ZOR_FUZZ_CHECK(got == give);
    return got;
}

// The port's requests, answered by the TAP: each pin-step request carries eight steps (value
// first, four bits each), byte 1 of its reply has TDO in bit 2.
extern "C" BOOL __wrap__Z22zor_ep_usb20_vendor_inihttPhl(int, unsigned char request,
                                                         unsigned short value, unsigned short index,
                                                         unsigned char* buf, long length)
{
    ZOR_FUZZ_CHECK(tap != nullptr);
    if (request == ZOR_EP_USB20_REQ_WAIT) {
        ZOR_FUZZ_CHECK(length == 0);
        return 1;
    }
    ZOR_FUZZ_CHECK(request == ZOR_EP_USB20_REQ_PINS && length == 2);
    for (int i = 0; i < 4; ++i) tap->step((uint8_t)((value >> (4 * i)) & 0xF));
    for (int i = 0; i < 4; ++i) tap->step((uint8_t)((index >> (4 * i)) & 0xF));
    buf[0] = 0;
    buf[1] = (unsigned char)(tap->tdo() << 2);
    return 1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    path = work_path("play.xsvf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_file(path, data, size);
    tap_model model;
    model.state = (int)(size % 16);
    // The pins keep their state from play to play: the TAP starts from it.
    model.tck = (zor_ep_usb20_jtag_pins() & 1) != 0;
    reading r;
    r.file = data;
    r.size = size;
    r.tap = &model;
    tap = &model;
    play_file = nullptr;
    playing = &r;
    const int result = zor_ep_fw_xsvf_update(path.c_str());
    playing = nullptr;
    r.close();
    ZOR_FUZZ_CHECK(result == r.result);
    tap = nullptr;
    return 0;
}
