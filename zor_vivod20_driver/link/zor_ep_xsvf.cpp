// The XSVF player.
#include "zor_ep_xsvf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"
#include "zor_ep_usb20_jtag.h"

namespace {

// TAP states of the format.
enum : unsigned char {
    kReset = 0,
    kIdle = 1,
    kSelDr = 2,
    kCapDr = 3,
    kShiftDr = 4,
    kExit1Dr = 5,
    kPauseDr = 6,
    kExit2Dr = 7,
    kUpdDr = 8,
    kSelIr = 9,
    kCapIr = 10,
    kShiftIr = 11,
    kExit1Ir = 12,
    kPauseIr = 13,
    kExit2Ir = 14,
    kUpdIr = 15,
};

// Commands of the format.
enum : unsigned char {
    XCOMPLETE = 0,
    XTDOMASK = 1,
    XSIR = 2,
    XSDR = 3,
    XRUNTEST = 4,
    XREPEAT = 7,
    XSDRSIZE = 8,
    XSDRTDO = 9,
    XSETSDRMASKS = 10,
    XSDRINC = 11,
    XSDRB = 12,
    XSDRC = 13,
    XSDRE = 14,
    XSDRTDOB = 15,
    XSDRTDOC = 16,
    XSDRTDOE = 17,
    XSTATE = 18,
    XENDIR = 19,
    XENDDR = 20,
    XSIR2 = 21,
    XCOMMENT = 22,
    XWAIT = 23,
};

constexpr unsigned long kSleepAtCommand = 4693;  // the host pauses 1 ms at this command

// A length-value: the first byte read is the most significant.
struct value {
    unsigned int len = 0;
    unsigned char b[ZOR_EP_XSVF_VALUE_MAX];
};

void print(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, fmt, ap);
    va_end(ap);
}

class player {
   public:
    player(FILE* fp, unsigned char* block, long size) : fp_(fp), block_(block), size_(size) {}
    int play();

   private:
    // ---- the file
    bool byte(unsigned char* out);
    bool read_value(value& v, unsigned long len);
    bool number(unsigned int bytes, unsigned long* out);
    void fail(int err)
    {
        if (error_ == 0) error_ = err;
    }

    // ---- the TAP
    void transition(unsigned char tms);
    void walk(unsigned char target);
    void shift_bits(unsigned long bits, const value& tdi, value* captured, bool leaving);
    int shift(unsigned char start, unsigned long bits, const value& tdi, const value* expected,
              const value* mask, unsigned char end, unsigned long run_test,
              unsigned int max_repeat);
    int shift_dr(const value& tdi, bool compare);
    void command();
    void sdrinc();
    void progress();

    FILE* fp_;
    unsigned char* block_;
    long size_;
    size_t have_ = 0, at_ = 0;
    unsigned long read_units_ = 0;  // bytes read, counted in whole blocks
    int shown_ = 0;

    unsigned char complete_ = 0, command_ = 0;
    unsigned long count_ = 0;
    int error_ = 0;
    unsigned char state_ = kReset, end_ir_ = kIdle, end_dr_ = kIdle;
    unsigned int max_repeat_ = 0;
    unsigned long run_test_ = 0;
    unsigned long sdr_bits_ = 0;
    unsigned int sdr_bytes_ = 0;
    value tdi_, tdo_expected_, tdo_captured_, tdo_mask_, addr_mask_, data_mask_, next_, ir_;
};

bool player::byte(unsigned char* out)
{
    if (at_ == have_) {
        have_ = std::fread(block_, 1, ZOR_EP_XSVF_READ_BLOCK, fp_);
        at_ = 0;
        if (have_ == 0) {
            // Nothing is left to read: the bytes of the last block are not played again.
            fail(ZOR_EP_XSVF_ERR_END);
            return false;
        }
        read_units_ += ZOR_EP_XSVF_READ_BLOCK;
    }
    *out = block_[at_++];
    return true;
}

bool player::read_value(value& v, unsigned long len)
{
    if (len > ZOR_EP_XSVF_VALUE_MAX) {
        fail(ZOR_EP_XSVF_ERR_OVERFLOW);
        return false;
    }
    for (unsigned long i = 0; i < len; ++i)
        if (!byte(&v.b[i])) return false;
    v.len = (unsigned int)len;
    return true;
}

bool player::number(unsigned int bytes, unsigned long* out)
{
    unsigned long n = 0;
    for (unsigned int i = 0; i < bytes; ++i) {
        unsigned char b = 0;
        if (!byte(&b)) return false;
        n = (n << 8) | b;
    }
    *out = n;
    return true;
}

void player::transition(unsigned char tms)
{
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TMS, tms);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 0);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 1);
}

void player::walk(unsigned char target)
{
    if (target == kReset) {
        transition(1);
        for (int i = 0; i < 5; ++i) {
            zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 0);
            zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 1);
        }
        state_ = kReset;
        return;
    }
    if (target != state_ && (target > kUpdIr || (target == kExit2Dr && state_ != kPauseDr) ||
                             (target == kExit2Ir && state_ != kPauseIr))) {
        fail(ZOR_EP_XSVF_ERR_STATE);
        return;
    }
    if (target == state_) {
        if (state_ != kPauseDr && state_ != kPauseIr) return;
        transition(1);  // round through Exit2 and Update back to the pause
        state_ = state_ == kPauseDr ? kExit2Dr : kExit2Ir;
    }
    while (state_ != target) {
        unsigned char tms = 1, next = state_;
        switch (state_) {
            case kReset:
                tms = 0, next = kIdle;
                break;
            case kIdle:
                next = kSelDr;
                break;
            case kSelDr:
                if (target >= kSelIr)
                    next = kSelIr;
                else
                    tms = 0, next = kCapDr;
                break;
            case kCapDr:
                if (target == kShiftDr)
                    tms = 0, next = kShiftDr;
                else
                    next = kExit1Dr;
                break;
            case kShiftDr:
                next = kExit1Dr;
                break;
            case kExit1Dr:
                if (target == kPauseDr)
                    tms = 0, next = kPauseDr;
                else
                    next = kUpdDr;
                break;
            case kPauseDr:
                next = kExit2Dr;
                break;
            case kExit2Dr:
                if (target == kShiftDr)
                    tms = 0, next = kShiftDr;
                else
                    next = kUpdDr;
                break;
            case kUpdDr:
            case kUpdIr:
                if (target == kIdle)
                    tms = 0, next = kIdle;
                else
                    next = kSelDr;
                break;
            case kSelIr:
                tms = 0, next = kCapIr;
                break;
            case kCapIr:
                if (target == kShiftIr)
                    tms = 0, next = kShiftIr;
                else
                    next = kExit1Ir;
                break;
            case kShiftIr:
                next = kExit1Ir;
                break;
            case kExit1Ir:
                if (target == kPauseIr)
                    tms = 0, next = kPauseIr;
                else
                    next = kUpdIr;
                break;
            case kPauseIr:
                next = kExit2Ir;
                break;
            case kExit2Ir:
                if (target == kShiftIr)
                    tms = 0, next = kShiftIr;
                else
                    next = kUpdIr;
                break;
            default:
                fail(ZOR_EP_XSVF_ERR_STATE);
                return;
        }
        transition(tms);
        state_ = next;
    }
}

void player::shift_bits(unsigned long bits, const value& tdi, value* captured, bool leaving)
{
    if (captured != nullptr) {
        captured->len = tdi.len;
        std::memset(captured->b, 0, tdi.len);
    }
    for (unsigned long i = 0; i < bits; ++i) {
        const unsigned int at = tdi.len - 1 - (unsigned int)(i / 8);
        const unsigned char bit = (unsigned char)(1u << (i % 8));
        if (leaving && i + 1 == bits) zor_ep_xsvf_set_port(ZOR_EP_XSVF_TMS, 1);
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TDI, (tdi.b[at] & bit) != 0 ? 1 : 0);
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 0);
        if (captured != nullptr && zor_ep_xsvf_read_tdo())
            captured->b[at] = (unsigned char)(captured->b[at] | bit);
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 1);
    }
}

int player::shift(unsigned char start, unsigned long bits, const value& tdi, const value* expected,
                  const value* mask, unsigned char end, unsigned long run_test,
                  unsigned int max_repeat)
{
    const bool leaving = start != end;
    if (bits == 0) {
        if (run_test != 0) {
            walk(kIdle);
            zor_ep_xsvf_wait((long)run_test);
        }
        return 0;
    }
    // A value shorter than its bit count is shifted only as far as it goes.
    if (bits > 8ul * tdi.len) bits = 8ul * tdi.len;
    unsigned int retries = 0;
    bool mismatch = false;
    for (;;) {
        walk(start);
        if (error_ != 0) return error_;
        shift_bits(bits, tdi, expected != nullptr ? &tdo_captured_ : nullptr, leaving);
        mismatch = false;
        if (expected != nullptr) {
            for (unsigned int i = 0; i < tdi.len && !mismatch; ++i) {
                // Without a mask (none given, or none set yet) every bit counts.
                const unsigned char m =
                    mask == nullptr || mask->len == 0 ? 0xFF : (i < mask->len ? mask->b[i] : 0xFF);
                const unsigned char e = i < expected->len ? expected->b[i] : 0;
                mismatch = ((tdo_captured_.b[i] ^ e) & m) != 0;
            }
        }
        if (mismatch) {
            print("\nTDO mismatch error!\n");
            print("Please check if the file format is for XCF04S ?\n");
            print("Please check if the configure chip is used too much times!");
        }
        if (leaving) {
            state_ = (unsigned char)(start + 1);
            if (mismatch && run_test != 0 && retries < max_repeat) {
                walk(kPauseDr);
                walk(kShiftDr);
                run_test += run_test / 4;
            } else {
                walk(end);
            }
        }
        if (run_test != 0) {
            walk(kIdle);
            zor_ep_xsvf_wait((long)run_test);
        }
        const bool again = mismatch && retries < max_repeat;
        ++retries;
        if (!again) break;
    }
    if (!mismatch) return 0;
    return max_repeat != 0 && retries > max_repeat ? ZOR_EP_XSVF_ERR_RETRIES : ZOR_EP_XSVF_ERR_TDO;
}

int player::shift_dr(const value& tdi, bool compare)
{
    return shift(kShiftDr, sdr_bits_, tdi, compare ? &tdo_expected_ : nullptr, &tdo_mask_, end_dr_,
                 run_test_, max_repeat_);
}

void player::sdrinc()
{
    if (!read_value(tdi_, sdr_bytes_)) return;
    const int r = shift_dr(tdi_, true);
    if (r != 0) {
        fail(r);
        return;
    }
    unsigned long ones = 0;
    for (unsigned int i = 0; i < data_mask_.len; ++i)
        for (unsigned char b = data_mask_.b[i]; b != 0; b &= (unsigned char)(b - 1)) ++ones;
    unsigned long k = 0;
    if (!number(1, &k)) return;
    for (unsigned long piece = 0; piece < k && error_ == 0; ++piece) {
        if (!read_value(next_, (ones + 7) / 8)) return;
        // TDI += address mask, big-endian numbers of TDI's length.
        unsigned int carry = 0;
        for (unsigned int i = tdi_.len; i-- > 0;) {
            const unsigned int add = i < addr_mask_.len ? addr_mask_.b[i] : 0;
            const unsigned int sum = tdi_.b[i] + add + carry;
            tdi_.b[i] = (unsigned char)sum;
            carry = sum >> 8;
        }
        // The next data's bits, last byte first and bit 0 upward, into TDI's data-mask bits.
        unsigned long from = 0;
        for (unsigned int i = data_mask_.len; i-- > 0;) {
            for (unsigned int bit = 0; bit < 8; ++bit) {
                if ((data_mask_.b[i] & (1u << bit)) == 0 || i >= tdi_.len) continue;
                const unsigned int at = next_.len - 1 - (unsigned int)(from / 8);
                const bool one = next_.len > 0 && (next_.b[at] >> (from % 8)) & 1;
                ++from;
                if (one)
                    tdi_.b[i] = (unsigned char)(tdi_.b[i] | (1u << bit));
                else
                    tdi_.b[i] = (unsigned char)(tdi_.b[i] & ~(1u << bit));
            }
        }
        const int s = shift_dr(tdi_, true);
        if (s != 0) fail(s);
    }
}

void player::command()
{
    unsigned char code = 0;
    if (!byte(&code)) return;
    command_ = code;
    if (++count_ == kSleepAtCommand) zor_ep_glb_sleep(1);
    unsigned long n = 0;
    switch (code) {
        case XCOMPLETE:
            complete_ = 1;
            break;
        case XTDOMASK:
            (void)read_value(tdo_mask_, sdr_bytes_);
            break;
        case XSIR:
        case XSIR2: {
            if (!number(code == XSIR ? 1 : 2, &n)) return;
            if (!read_value(ir_, (n + 7) / 8)) return;
            const int r = shift(kShiftIr, n, ir_, nullptr, nullptr, end_ir_, run_test_, 0);
            if (r != 0) fail(r);
            break;
        }
        case XSDR:
        case XSDRTDO: {
            if (!read_value(tdi_, sdr_bytes_)) return;
            if (code == XSDRTDO && !read_value(tdo_expected_, sdr_bytes_)) return;
            const int r = shift_dr(tdi_, true);
            if (r != 0) fail(r);
            break;
        }
        case XRUNTEST:
            if (number(4, &n)) run_test_ = n;
            break;
        case XREPEAT:
            if (number(1, &n)) max_repeat_ = (unsigned int)n;
            break;
        case XSDRSIZE: {
            if (!number(4, &n)) return;
            const unsigned long long bytes = ((unsigned long long)n + 7) / 8;
            if (bytes > ZOR_EP_XSVF_VALUE_MAX) {
                fail(ZOR_EP_XSVF_ERR_OVERFLOW);
                return;
            }
            sdr_bits_ = n;
            sdr_bytes_ = (unsigned int)bytes;
            break;
        }
        case XSETSDRMASKS:
            if (read_value(addr_mask_, sdr_bytes_)) (void)read_value(data_mask_, sdr_bytes_);
            break;
        case XSDRINC:
            sdrinc();
            break;
        case XSDRB:
        case XSDRC:
        case XSDRE:
        case XSDRTDOB:
        case XSDRTDOC:
        case XSDRTDOE: {
            const bool compare = code >= XSDRTDOB;
            if (!read_value(tdi_, sdr_bytes_)) return;
            if (compare && !read_value(tdo_expected_, sdr_bytes_)) return;
            const unsigned char end =
                (code == XSDRE || code == XSDRTDOE) ? end_dr_ : (unsigned char)kShiftDr;
            const int r = shift(kShiftDr, sdr_bits_, tdi_, compare ? &tdo_expected_ : nullptr,
                                nullptr, end, 0, 0);
            if (r != 0) fail(r);
            break;
        }
        case XSTATE:
            if (number(1, &n)) walk((unsigned char)(n > 255 ? 255 : n));
            break;
        case XENDIR:
        case XENDDR:
            if (!number(1, &n)) return;
            if (n > 1)
                fail(ZOR_EP_XSVF_ERR_STATE);
            else if (code == XENDIR)
                end_ir_ = n == 0 ? kIdle : kPauseIr;
            else
                end_dr_ = n == 0 ? kIdle : kPauseDr;
            break;
        case XCOMMENT:
            for (;;) {
                unsigned char c = 0;
                if (!byte(&c)) return;
                if (c == 0) {
                    print("\n");
                    break;
                }
                print("%c", c);
            }
            break;
        case XWAIT: {
            unsigned long wait_state = 0, end_state = 0, us = 0;
            if (!number(1, &wait_state) || !number(1, &end_state) || !number(4, &us)) return;
            if (state_ != wait_state) walk((unsigned char)wait_state);
            if (error_ != 0) return;
            zor_ep_xsvf_wait((long)us);
            if (state_ != end_state) walk((unsigned char)end_state);
            break;
        }
        default:  // 5, 6 and every code above 23
            fail(ZOR_EP_XSVF_ERR_COMMAND);
            break;
    }
}

void player::progress()
{
    // An empty file has no progress to show: its first read ends the play.
    if (size_ <= 0) return;
    int p = (int)((unsigned long long)read_units_ * 100 / (unsigned long long)size_);
    if (p > 100) p = 100;
    if (p == shown_) return;
    print("%s%d%%", shown_ < 10 ? "\b\b" : "\b\b\b", p);
    shown_ = p;
}

int player::play()
{
    walk(kReset);
    print("Configure progress: 0%%");
    while (error_ == 0 && !complete_) {
        command();
        progress();
    }
    if (shown_ != 100) print("\b\b\b100%%");
    print("\n");
    if (error_ != 0) print(" XSVF error code = %x;\n", (unsigned)error_);
    print("0x%lx XSVF Command have been executed!\n", count_);
    (void)zor_ep_usb20_jtag_flush();
    return error_;
}

}  // namespace

int zor_ep_fw_xsvf_update(const char* path)
{
    unsigned char* work = static_cast<unsigned char*>(zor_ep_glb_malloc(ZOR_EP_XSVF_WORK, 1));
    if (work == nullptr) return ZOR_EP_XSVF_ERR_OPEN;
    FILE* fp = zor_ep_glb_fopen(path, "rb", 0);
    if (fp == nullptr) {
        print("ERROR:  Cannot open file %s\n", path);
        std::free(work);
        return ZOR_EP_XSVF_ERR_OPEN;
    }
    long size = 0;
    if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
    std::rewind(fp);
    print("Open file \" %s \" for firmware auto-update !\n", path);
    // The pin steps and the read block share the play's work buffer.
    zor_ep_usb20_jtag_set_buffer(work);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TMS, 1);
    // The player's values are large: it lives on the heap for the play.
    player* p = new player(fp, work + ZOR_EP_USB20_JTAG_STEPS, size);
    const int result = p->play();
    delete p;
    print("FPGA update over!\n");
    std::fclose(fp);
    zor_ep_usb20_jtag_set_buffer(nullptr);
    std::free(work);
    return result;
}
