// probesim: the debug handler's contract at the mailbox.
#include "mips_handler.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "probe.h"
#include "spi.h"
#include "spi_stub.h"

namespace probesim {

namespace {

constexpr uint32_t kDmseg = 0xFF200000u;
// Option words of a memory write (command 3) and of command 16.
constexpr uint32_t kOptFill = 0xAAAA0000u;
constexpr unsigned kExcDbe = 7, kExcTlbl = 2, kExcTlbs = 3, kExcAdel = 4, kExcAdes = 5, kExcRi = 10;
// The data window reaches to the end of probe memory.
constexpr uint32_t kWindowWords = (kMemBase + kMemSize - kMbWindow) / 4;

uint32_t window(unsigned i)
{
    return kMbWindow + 4 * i;
}

}  // namespace

uint32_t DebugHandler::word(uint32_t addr) const
{
    return memory != nullptr ? memory->peek(addr) : p_.peek_word(addr);
}

void DebugHandler::set(uint32_t addr, uint32_t value)
{
    if (memory != nullptr)
        memory->poke(addr, value);
    else
        p_.poke_word(addr, value);
}

void DebugHandler::answer(uint32_t low)
{
    if (delay == 0) {
        set(kMbDone, kDoneValue | low);
        return;
    }
    pending_ = true;
    pending_low_ = low;
    reads_ = 0;
}

void DebugHandler::done_read()
{
    if (!pending_) return;
    if (++reads_ > delay) {
        pending_ = false;
        set(kMbDone, kDoneValue | pending_low_);
    }
}

void DebugHandler::command_written()
{
    // A command word cleared (the driver's mailbox clear, after a time-out too) drops an answer
    // that has not shown yet.
    if (word(kMbCmd) == 0) pending_ = false;
}

void DebugHandler::fault(Access a, bool store)
{
    unsigned code = kExcDbe;
    if (a == Access::kTlbMiss) code = store ? kExcTlbs : kExcTlbl;
    if (a == Access::kAddressError) code = store ? kExcAdes : kExcAdel;
    errors_ = (code << kDebugExcShift) | (code == kExcDbe ? kDebugDbusep : 0);
}

bool DebugHandler::data_load(MipsCore& c, unsigned vpe, uint32_t va, unsigned size, uint32_t* v)
{
    *v = 0;
    if (va - kDmseg < kMemSize) {  // dmseg: the probe's memory itself
        const uint32_t w = word(va & ~3u);
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(w >> (8 * i));  // probe memory bytes
        // The core sees probe memory in its own byte order through dmseg.
        const uint32_t off = va & 3;
        uint32_t r = 0;
        for (unsigned i = 0; i < size; ++i) {
            const uint8_t byte = c.big_endian() ? b[3 - ((off + i) & 3)] : b[(off + i) & 3];
            r = c.big_endian() ? r << 8 | byte : r | (uint32_t)byte << (8 * i);
        }
        *v = r;
        return true;
    }
    const Access a = c.load(vpe, va, size, v);
    if (a == Access::kOk) return true;
    fault(a, false);
    *v = 0;
    return false;
}

bool DebugHandler::data_store(MipsCore& c, unsigned vpe, uint32_t va, unsigned size, uint32_t v)
{
    if (va - kDmseg < kMemSize) {
        uint32_t w = word(va & ~3u);
        const uint32_t off = va & 3;
        for (unsigned i = 0; i < size; ++i) {
            const uint8_t byte = (uint8_t)(v >> (8 * (c.big_endian() ? size - 1 - i : i)));
            const unsigned lane = c.big_endian() ? 3 - ((off + i) & 3) : (off + i) & 3;
            w = (w & ~(0xFFu << (8 * lane))) | (uint32_t)byte << (8 * lane);
        }
        set(va & ~3u, w);
        return true;
    }
    const Access a = c.store(vpe, va, size, v);
    if (a == Access::kOk) return true;
    fault(a, true);
    return false;
}

void DebugHandler::save_all(MipsCore& c, unsigned vpe)
{
    for (unsigned n = 0; n < kSaveWords; ++n) set(kMbSave + 4 * n, c.image(vpe, tc_, n));
    const unsigned first = c.mips_technologies() ? 91 : 100;
    for (unsigned i = 0; i < kWindowRegs; ++i) set(window(i), c.image(vpe, tc_, first + i));
    set(kMbDebug, c.debug_reg(vpe) | errors_);
    set(kMbDcr, c.dcr(vpe));
    set(kMbPrid, c.target().prid);
    set(kMbDepc, c.depc(vpe));
}

void DebugHandler::service(MipsCore& c, unsigned vpe)
{
    if (dead) return;
    c.served(vpe);
    bool stepped = false;
    {
        MipsCore::Stop stop(c);
        if (!c.in_debug(vpe)) return;
        if (c.take_entry(vpe)) {
            // On entry the handler saves the registers and leaves the Debug, DCR and PRId words;
            // it announces the entry only when a command stands in the command word.
            tc_ = c.current_tc(vpe);
            errors_ = 0;
            save_all(c, vpe);
            if (word(kMbCmd) != 0) answer();
            return;
        }
        const uint32_t cmd = word(kMbCmd);
        if (cmd == 0) pending_ = false;
        if (cmd == 0 || pending_ || is_done(word(kMbDone))) return;
        if (hang != 0 && cmd == hang) return;
        if (!run(c, vpe, cmd, &stepped)) return;
        executed_.push_back(cmd);
    }
    // A single step finishes before the probe's next command sees the core.
    if (stepped) (void)c.wait_debug(vpe, 2000);
}

bool DebugHandler::run(MipsCore& c, unsigned vpe, uint32_t cmd, bool* stepped)
{
    const uint32_t a = word(kMbAddr), n = word(kMbCount), opt = word(kMbOption);
    errors_ = 0;
    uint32_t low = 0;
    switch (cmd) {
        case 1:  // save all registers
            break;
        case 2:
            read_memory(c, vpe);
            break;
        case 3:
            write_memory(c, vpe);
            break;
        case 4:
        case 42:  // write one register (of the selected thread context)
            c.set_image(vpe, tc_, n, word(kMbSave));
            break;
        case 6:
        case 7:
            channel(c, vpe, cmd == 6);
            break;
        case 8:
        case 9:
        case 11: {
            // Leave debug mode with the resume words: DCR, Debug (SSt: a single step), DEPC.
            // DRET (11) answers first; continue and step answer at the next entry.
            if (cmd == 11) answer();
            const uint32_t debug = word(kMbDebug);
            c.resume(vpe, word(kMbDcr), debug, word(kMbDepc));
            *stepped = (debug & kDebugSst) || c.tc_step(c.current_tc(vpe));
            return true;
        }
        case 12:
        case 13:
        case 14:
        case 29:
        case 30:
        case 31:
            if (!flash(c, vpe, cmd)) break;
            if (cmd == 31) low = 0x3333;
            break;
        case 15:
            tlb_lookup(c, vpe);
            break;
        case 16:
            fast_load(c, vpe);
            break;
        case 17:
        case 18:
        case 20:
        case 21:
        case 23:
        case 24:
        case 25:
        case 26:
        case 35:
            break;  // caches and the on-chip memory switches: nothing to model
        case 22:    // fill IMEM from the memory behind it (the first 64 KB of RAM)
            for (uint32_t off = 0; off < kImemSize; off += 4) {
                uint32_t w = 0;
                if (c.bus().read(off, 4, &w)) c.bus().set_imem_word(off, w);
            }
            break;
        case 27:
        case 34: {  // read IMEM words; 34 reads the aligned doubleword
            const uint32_t from = cmd == 34 ? a & ~7u : a & ~3u;
            const uint32_t words =
                std::min<uint32_t>(std::max<uint32_t>(n, cmd == 34 ? 2 : 1), kWindowWords);
            for (uint32_t i = 0; i < words; ++i)
                set(window(i), c.bus().imem_word((from + 4 * i) & (kImemSize - 1)));
            break;
        }
        case 28:
        case 33:
            c.bus().set_imem_word(a & (kImemSize - 1), word(window(0)));
            break;
        case 32:
            script(c, vpe);
            break;
        case 36:
            if (!c.execute(vpe, word(window(0)))) errors_ = kExcRi << kDebugExcShift;
            break;
        case 37:  // TLB dump: EntryHi and EntryLo0 of every entry
            for (unsigned i = 0; i < MipsCore::kTlbEntries; ++i) {
                set(window(2 * i), c.tlb(i).hi);
                set(window(2 * i + 1), c.tlb(i).lo0);
            }
            break;
        case 38:  // the registers of the selected thread context
            for (unsigned i = 0; i < 100; ++i) set(window(i), c.image(vpe, tc_, i));
            break;
        case 39:
            change_tc(c, vpe);
            break;
        case 40:
            set(window(0), c.tcs() - 1);
            set(window(1), c.vpes() - 1);
            break;
        case 43:
        case 44:
            for (unsigned t = 0; t < c.tcs(); ++t)
                if (a == 256 || a == t) {
                    if (cmd == 43)
                        c.set_tc_offline(t, opt == 0);
                    else
                        c.set_tc_step(t, opt == 1);
                }
            break;
        default:
            return false;  // not a command: the handler waits
    }
    if (error_next) {
        error_next = false;
        errors_ = (kExcDbe << kDebugExcShift) | kDebugDbusep;
    }
    set(kMbDebug, c.debug_reg(vpe) | errors_);
    if (cmd == 1) save_all(c, vpe);
    answer(low);
    return true;
}

void DebugHandler::read_memory(MipsCore& c, unsigned vpe)
{
    const uint32_t a = word(kMbAddr), n = word(kMbCount);
    if (word(kMbWidth) == 1 && (n == 1 || n == 2)) {
        // Byte-exact: one byte, or an aligned halfword, at the address itself.
        uint32_t v = 0;
        (void)data_load(c, vpe, a, n, &v);
        set(window(0), v);
        return;
    }
    const uint32_t from = a & ~3u, words = std::min(n, kWindowWords);
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t v = 0;
        (void)data_load(c, vpe, from + 4 * i, 4, &v);
        set(window(i), v);
    }
}

void DebugHandler::write_memory(MipsCore& c, unsigned vpe)
{
    const uint32_t a = word(kMbAddr), n = word(kMbCount), opt = word(kMbOption);
    if ((opt & 0xFFFF) == 0 && n >= 1 && n <= 3) {
        // A piece of 1 to 3 bytes packed into one word: the bytes shifted in from the right,
        // the last in bits 7..0; on a little-endian core a 2-byte piece is a halfword.
        const uint32_t v = word(window(0));
        uint8_t b[3];
        for (unsigned i = 0; i < n; ++i) b[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
        if (n == 2 && !c.big_endian()) b[0] = (uint8_t)v, b[1] = (uint8_t)(v >> 8);
        if (n == 2 && a % 2 == 0) {
            const uint32_t h =
                c.big_endian() ? (uint32_t)b[0] << 8 | b[1] : (uint32_t)b[1] << 8 | b[0];
            (void)data_store(c, vpe, a, 2, h);
            return;
        }
        for (unsigned i = 0; i < n; ++i)
            if (!data_store(c, vpe, a + i, 1, b[i])) return;
        return;
    }
    // A block: the words as the core stores them with sw; a count that is no multiple of 4
    // ends with the first bytes of the next word.
    const uint32_t words = std::min(n / 4, kWindowWords);
    for (uint32_t i = 0; i < words; ++i)
        if (!data_store(c, vpe, a + 4 * i, 4, word(window(i)))) return;
    const uint32_t rest = n % 4;
    if (rest != 0 && words < kWindowWords) {
        const uint32_t w = word(window(words));
        for (uint32_t i = 0; i < rest; ++i) {
            const uint8_t byte = (uint8_t)(w >> (8 * (c.big_endian() ? 3 - i : i)));
            if (!data_store(c, vpe, a + 4 * words + i, 1, byte)) return;
        }
    }
}

void DebugHandler::channel(MipsCore& c, unsigned vpe, bool release)
{
    // The channel block in drseg: its address, mask, ASID, value and control come from the
    // save-area words 0, 2, 4, 3 and 1; the control goes last so that it arms a whole channel.
    const uint32_t block = word(kMbAddr);
    const uint32_t addr = word(kMbSave), ctl = release ? 0 : word(kMbSave + 4),
                   mask = word(kMbSave + 8), value = word(kMbSave + 12), asid = word(kMbSave + 16);
    const bool old = c.version() == kEjtag20;
    const bool data = old ? block - 0xFF300200u < 0x100u : block - 0xFF302100u < 0xF00u;
    const bool inst = old ? block - 0xFF300100u < 0x100u : block - 0xFF301100u < 0xF00u;
    if ((!data && !inst) || (old ? block % 16 : block % 0x100) != 0) {
        fault(Access::kBusError, true);
        return;
    }
    if (old) {
        (void)data_store(c, vpe, block, 4, addr);
        (void)data_store(c, vpe, block + 8, 4, mask);
        if (data) (void)data_store(c, vpe, block + 12, 4, value);
        (void)data_store(c, vpe, block + 4, 4, ctl);
    } else {
        (void)data_store(c, vpe, block, 4, addr);
        (void)data_store(c, vpe, block + 8, 4, mask);
        (void)data_store(c, vpe, block + 0x10, 4, asid);
        if (data) (void)data_store(c, vpe, block + 0x20, 4, value);
        (void)data_store(c, vpe, block + 0x18, 4, ctl);
    }
}

void DebugHandler::fast_load(MipsCore& c, unsigned vpe)
{
    const uint32_t a = word(kMbAddr), n = word(kMbCount), opt = word(kMbOption);
    if (opt == kOptFill) {  // fill: the count word's bytes with the pattern's low byte
        const uint8_t b = (uint8_t)word(window(0));
        const uint32_t pattern = b * 0x01010101u;
        uint32_t i = 0;
        for (; i < n && (a + i) % 4 != 0; ++i)
            if (!data_store(c, vpe, a + i, 1, b)) return;
        for (; i + 4 <= n; i += 4)
            if (!data_store(c, vpe, a + i, 4, pattern)) return;
        for (; i < n; ++i)
            if (!data_store(c, vpe, a + i, 1, b)) return;
        return;
    }
    // Fast load: a head of the bytes up to the first word boundary, shifted in from the right;
    // the whole words as the core stores them; a tail of 1 to 3 bytes shifted in likewise.
    uint32_t w = 0, i = 0;
    const uint32_t head = std::min<uint32_t>((4 - (a & 3)) & 3, n);
    if (head > 0) {
        const uint32_t v = word(window(w++));
        for (uint32_t k = 0; k < head; ++k)
            if (!data_store(c, vpe, a + k, 1, (uint8_t)(v >> (8 * (head - 1 - k))))) return;
        i = head;
    }
    for (; i + 4 <= n && w < kWindowWords; i += 4)
        if (!data_store(c, vpe, a + i, 4, word(window(w++)))) return;
    const uint32_t tail = n - i;
    if (tail > 0 && w < kWindowWords) {
        const uint32_t v = word(window(w));
        for (uint32_t k = 0; k < tail; ++k)
            if (!data_store(c, vpe, a + i + k, 1, (uint8_t)(v >> (8 * (tail - 1 - k))))) return;
    }
}

void DebugHandler::tlb_lookup(MipsCore& c, unsigned vpe)
{
    const uint32_t va = word(kMbTlbAddr);
    if (va == 0) {  // no address: the TLB's wired boundary
        set(kMbTlbResult, c.image(vpe, tc_, kImgWired));
        return;
    }
    const int i = c.tlb_probe(va, c.image(vpe, tc_, kImgEntryHi) & 0xFF);
    if (i < 0) {
        set(kMbTlbResult, 0x80000000u);
        set(kMbTlbAddr, 0);
        return;
    }
    const TlbEntry& e = c.tlb((unsigned)i);
    const uint32_t half = ((e.mask | 0x1FFFu) + 1) / 2;
    set(kMbTlbResult, (uint32_t)i);
    set(kMbTlbAddr, e.mask);
    set(window(0), (va & half) ? e.lo1 : e.lo0);
    set(window(1), va);
}

void DebugHandler::script(MipsCore& c, unsigned vpe)
{
    // Records of three words (code, address, data); the results of the reading records go to
    // the data window from its start once every record has been read.
    const uint32_t count = std::min(word(kMbCount), kWindowWords / 3);
    std::vector<uint32_t> list(3 * (size_t)count), results;
    for (uint32_t i = 0; i < 3 * count; ++i) list[i] = word(window(i));
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t code = list[3 * r], a = list[3 * r + 1], d = list[3 * r + 2];
        uint32_t v = 0, p = 0;
        switch (code) {
            case 1:
                (void)data_store(c, vpe, a, 1, d & 0xFF);
                break;
            case 2:
                (void)data_store(c, vpe, a, 2, d & 0xFFFF);
                break;
            case 3:
                for (unsigned k = 0; k < 3; ++k)
                    (void)data_store(c, vpe, a + k, 1,
                                     (d >> (8 * (c.big_endian() ? 2 - k : k))) & 0xFF);
                break;
            case 4:
                (void)data_store(c, vpe, a, 4, d);
                break;
            case 5:
                c.set_image(vpe, tc_, a, d);
                break;
            case 6:
            case 7:
            case 8:
            case 9:  // reads answer the aligned word
                (void)data_load(c, vpe, a & ~3u, 4, &v);
                results.push_back(v);
                break;
            case 11:
                (void)data_load(c, vpe, a & ~3u, 4, &p);
                (void)data_load(c, vpe, p & ~3u, 4, &v);
                results.push_back(v);
                results.push_back(p);
                break;
            case 12:
                (void)data_load(c, vpe, a & ~3u, 4, &v);
                (void)data_store(c, vpe, d & ~3u, 4, v);
                break;
            default:  // 10 and anything else: a register
                results.push_back(c.image(vpe, tc_, a));
                break;
        }
    }
    for (size_t i = 0; i < results.size() && i < kWindowWords; ++i)
        set(window((unsigned)i), results[i]);
}

void DebugHandler::change_tc(MipsCore& c, unsigned vpe)
{
    const uint32_t t = word(kMbCount), opt = word(kMbOption);
    if (t >= c.tcs()) {
        fault(Access::kBusError, false);
        return;
    }
    const unsigned own = c.current_tc(vpe);
    if (t == own && opt == 1) {
        // Switching back: the words the driver kept restore the stopped context.
        for (unsigned i = 0; i < 10; ++i) kept_[i] = word(window(i));
        c.set_image(vpe, own, kImgPc, kept_[1]);
        c.set_image(vpe, own, 26, kept_[3]);
        c.set_image(vpe, own, 27, kept_[4]);
        c.set_image(vpe, own, kImgHi, kept_[8]);
        c.set_image(vpe, own, kImgLo, kept_[9]);
    } else if (t != own && tc_ == own) {
        // Switching away from the stopped context: its words for the driver to keep.
        const uint32_t words[10] = {own,
                                    c.depc(vpe),
                                    c.debug_reg(vpe),
                                    c.image(vpe, own, 26),
                                    c.image(vpe, own, 27),
                                    c.image(vpe, own, kImgStatus),
                                    c.image(vpe, own, kImgCause),
                                    c.image(vpe, own, kImgEpc),
                                    c.image(vpe, own, kImgHi),
                                    c.image(vpe, own, kImgLo)};
        for (unsigned i = 0; i < 10; ++i) set(window(i), words[i]);
    }
    tc_ = t;
}

bool DebugHandler::spi_fast_program(MipsCore& c, unsigned vpe, uint32_t a, uint32_t n)
{
    // The block's words from the data window into target memory at the address word, the
    // last page filled up with erased bytes, then the stub programs it.
    n = std::min(n, 4 * kWindowWords);
    const uint32_t padded = (n + 63) & ~63u;
    for (uint32_t i = 0; 4 * i < n; ++i)
        if (!data_store(c, vpe, a + 4 * i, 4, word(window(i)))) return false;
    for (uint32_t i = n; i < padded; ++i)
        if (!data_store(c, vpe, a + i, 1, 0xFF)) return false;
    std::string err;
    if (!spi_stub_.program(c, a, n, &err)) {
        std::fprintf(stderr, "probesim: %s\n", err.c_str());
        fault(Access::kBusError, false);
        return false;
    }
    return true;
}

bool DebugHandler::flash(MipsCore& c, unsigned vpe, uint32_t cmd)
{
    NorFlash& nor = c.bus().flash();
    SpiFlash& spi = c.spi_flash();
    const uint32_t a = word(kMbAddr), n = word(kMbCount);
    auto in_flash = [&](uint32_t va, uint32_t* off) {
        uint32_t phys = 0;
        if (!c.translate(vpe, va, &phys) || phys - kFlashBase >= nor.size()) return false;
        *off = phys - kFlashBase;
        return true;
    };
    uint32_t off = 0;
    switch (cmd) {
        case 12:  // erase the sector that holds the address word
            if (!in_flash(a, &off)) break;
            nor.erase_sector(off);
            c.bus().mark_dirty(kFlashBase, kFlashBase + nor.size());
            return true;
        case 13:
            if (!in_flash(word(kMbMode), &off)) break;
            nor.erase_chip();
            c.bus().mark_dirty(kFlashBase, kFlashBase + nor.size());
            return true;
        case 14: {  // program the count word's bytes, one data-window word each
            if (!in_flash(a, &off)) break;
            std::vector<uint8_t> b(std::min(n, kWindowWords));
            for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)word(window((unsigned)i));
            nor.program(off, b.data(), b.size());
            c.bus().mark_dirty(kFlashBase, kFlashBase + nor.size());
            return true;
        }
        case 29:
            spi.erase_chip();
            spi_stub_.restart();
            return true;
        case 30: {  // program at the flash address in the address word
            std::vector<uint8_t> b(std::min(n, kWindowWords));
            for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)word(window((unsigned)i));
            spi.program(a % spi.size(), b.data(), b.size());
            return true;
        }
        case 31:  // fast program: the block through the SPI-flash stub
            return spi_fast_program(c, vpe, a, n);
        default:
            break;
    }
    fault(Access::kBusError, true);
    return false;
}

}  // namespace probesim
