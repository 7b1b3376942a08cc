// A/R-profile registers: one core register read or written through R0/X0 and the DCC, the
// register cache (R0-R14 or X0-X30 answered from it, everything else read each time), the
// write-back before a resume, and the register packets "g", "G", "p" and "P". The packets lay
// their registers out as the target description the slot serves names them, so that a reply
// and the document always agree.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_arm_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_banked.h"
#include "zor_ep_probe_arm_core.h"

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

// Entries 0 to 35 are what write_reg and inv_cache accept. 35 is also the highest number read_reg
// takes in AArch64 state, so the two limits have to move together.
constexpr int CACHE = 36;

// True means the packet has already been answered with E01, so the caller must return at once and
// send nothing more.
bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

// Same contract as tck_off: true means E01 has gone out. The g packet does not use it, because it
// answers a running target with zeros instead of an error.
bool not_halted(gdb_cmd* gdb_dbg)
{
    if (cur().arm_dbg_state == TARGET_HALTED) return false;
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "target not halted!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

// Records a value that matches the target: valid, so later reads can use it, and clean, so
// regs_restore leaves it alone. The index is not checked here; read_reg and fill_cache keep it
// between 0 and 35.
void cache_put(int i, unsigned long long v)
{
    reg& e = cur().arm_dbg_reg[i];
    e.value = v;
    e.ori_value = v;
    e.valid = true;
    e.dirty = false;
}

// 32-bit form of the read through R0. The AArch64 branch of read_reg calls the probe directly with
// a 64-bit variable, because an X register needs both halves.
BOOL read_r0(unsigned int opcode, unsigned int* v)
{
    return zor_ep_probe_arm_ap_mem_instr_read_data_r0(opcode, v);
}

// ---- hex text in the target's byte order ----

void put_words(std::string& out, const unsigned int* w, unsigned int n)
{
    char b[8];
    const bool big = cur().ejtag_endian != 0;
    for (unsigned int k = 0; k < n; ++k) {
        // The words come in lowest first, so a big-endian target needs them in reverse. For
        // 0x0000000112345678, w is {0x12345678, 1}: big-endian text is 0000000112345678,
        // little-endian text is 7856341201000000.
        const unsigned int v = w[big ? n - 1 - k : k];
        if (big)
            zor_ep_reg2buf(v, b);
        else
            zor_ep_reg2buf_lit(v, b);
        // The explicit length of 8 means b needs no terminator.
        out.append(b, 8);
    }
}

// n words (lower first) from 8n hex digits in the target's byte order; false when short.
bool get_words(const char* text, size_t len, unsigned int n, unsigned int* w)
{
    // Checking the length first keeps the digit accesses below inside the text. Longer text is
    // accepted and the rest left to the caller, which is how the G packet takes one register after
    // another from the same buffer.
    if (len < 8 * static_cast<size_t>(n)) return false;
    const bool big = cur().ejtag_endian != 0;
    for (unsigned int k = 0; k < n; ++k) {
        // A bad digit ends the conversion with the earlier words already stored in w, so a caller
        // must discard w when the result is false.
        for (unsigned int d = 0; d < 8; ++d)
            if (!zor_ep_is_hex(text[8 * k + d])) return false;
        // The ninth, zeroed character terminates the string for the conversion.
        char g[9] = {};
        for (int d = 0; d < 8; ++d) g[d] = text[8 * k + d];
        unsigned int v = zor_ep_buf2reg(g);
        // The digits are parsed as written and then swapped for a little-endian target: 78563412
        // is read as 0x78563412 and becomes 0x12345678.
        if (!big) v = zor_ep_big2little(v);
        w[big ? n - 1 - k : k] = v;
    }
    return true;
}

// The description GDB holds for the slot: the AArch64 one when the connection began in
// AArch64, else the current state's.
zor_ep_arm_tdesc_state held_description(void)
{
    const zor_ep_conf& c = cur();
    // Tested before the current state, so that a core which has since moved to AArch32 is still
    // answered in the AArch64 layout.
    if (c.is_armv8_arch && c.is_armv8_arrch64_org) return zor_ep_arm_tdesc_state::v8_a64;
    return zor_ep_dbg_arm_a9_tdesc_state();
}

using reg_words = std::map<int, std::vector<unsigned int>>;  // number -> words, lower first

// ---- the system-register list, by register number ----

bool in(int i, int lo, int hi)
{
    return i >= lo && i <= hi;
}

// Tells which numbers own a word in the ARMv7 list. list_words assigns words purely by position,
// so a number wrongly added or left out here shifts each register after it. Number 59 is a gap,
// for example: the word after register 58 belongs to register 60.
bool v7_has_word(int i, const zor_ep_conf& c)
{
    if (in(i, 26, 58) || in(i, 60, 106) || in(i, 111, 122) || i == 126 || in(i, 172, 175) ||
        in(i, 177, 213) || in(i, 220, 228) || in(i, 231, 233) || in(i, 239, 243) || in(i, 254, 263))
        return true;
    if (in(i, 214, 219)) return c.arm_arch_version > 0x70;
    // These numbers depend on the core type. On other cores they get no entry in the map, and the
    // p packet answers them with zeros and no warning.
    if (in(i, 264, 267)) return c.cpu_type == 0xC0D || c.cpu_type == 0xC0E;
    if (in(i, 269, 277)) return c.cpu_type == 0xC15 || c.cpu_type == 0xC17;
    return false;
}

// The AArch32 counterpart of v7_has_word, with the same demand for exact agreement with the list.
// It settles whether a number has a first word; a32_second settles whether another one follows.
bool a32_has_word(int i)
{
    return in(i, 26, 58) || in(i, 61, 66) || in(i, 80, 82) || in(i, 86, 89) || in(i, 97, 98) ||
           in(i, 102, 124) || in(i, 128, 144) || in(i, 148, 165) || in(i, 190, 218) ||
           in(i, 220, 237);
}

// AArch32 registers with a second word: PAR, TTBR0 and TTBR1 (with a non-zero TTBCR) and the
// always 64-bit ones.
int a32_second(int i)
{
    // 0 means no second word, 1 means a second word only while the cached TTBCR is non-zero, 2
    // means there is one in each case.
    switch (i) {
        case 158:
        case 195:
        case 196:
            return 1;
        case 197:
        case 206:
        case 211:
        case 223:
        case 225:
        case 230:
        case 233:
        case 236:
        case 237:
            return 2;
        default:
            return 0;
    }
}

// Walks the list words of the current state into `out`; `w` holds 500 words.
void list_words(const unsigned int* w, reg_words& out)
{
    const zor_ep_conf& c = cur();
    size_t k = 0;
    // Hands out the list words one after another. Past the end it gives 0, so a walk longer than
    // the list yields zero registers instead of reading outside the buffer.
    auto next = [&]() -> unsigned int { return k < ZOR_EP_ARM_BANKED_RESULT_WORDS ? w[k++] : 0u; };
    switch (zor_ep_dbg_arm_a9_state()) {
        case a9_state::a64: {
            size_t n = 0;
            const zor_ep_arm_a64_slot* s = zor_ep_arm_a64_slots(&n);
            for (size_t j = 0; j < n; ++j) {
                const int num = static_cast<int>(zor_ep_arm_a64_slot_number(j));
                if (s[j].words == 2) {
                    // In AArch64 state the list gives the high word first, while the other two
                    // states give the low word first. Separate variables fix the order in which
                    // next() runs, and the map then gets the low word first as usual.
                    const unsigned int hi = next(), lo = next();
                    out[num] = {lo, hi};
                } else {
                    out[num] = {next()};
                }
            }
            // Built from the known exception level and not from the list, so no word is consumed.
            // CurrentEL holds the level in bits 3:2, hence the factor 4: level 1 gives 4, level 2
            // gives 8.
            out[ARMV8A64_CURRENT_EL] = {c.armv8_el_value * 4};
            // The vector words follow the system registers under these conditions and are stored
            // under numbers 1000 to 1063, again high word first.
            if (c.is_load_xml && (c.arm_vfp_on || c.arm_neon_on))
                for (int v = 0; v < 64; ++v) {
                    const unsigned int hi = next(), lo = next();
                    out[1000 + v] = {lo, hi};
                }
            break;
        }
        case a9_state::a32:
            for (int i = 26; i <= 237; ++i) {
                if (!a32_has_word(i)) continue;
                const unsigned int lo = next();
                const int second = a32_second(i);
                // Without a second word, next() must not run. With TTBCR 0, register 158 takes one
                // word and the following word belongs to 159; with a non-zero TTBCR it takes two.
                const unsigned int hi =
                    second == 2 || (second == 1 && c.arm_dbg_reg_ttbcr != 0) ? next() : 0u;
                // Two words are stored even for a 32-bit register. That does no harm, since layout
                // takes as many words as the description's width asks for.
                out[i] = {lo, hi};
            }
            break;
        case a9_state::v7:
            for (int i = 26; i <= 277; ++i) {
                if (!v7_has_word(i, c)) continue;
                // This range takes two words per register, low word first; the other numbers in
                // this loop take one.
                if (in(i, 214, 219)) {
                    const unsigned int lo = next(), hi = next();
                    out[i] = {lo, hi};
                } else {
                    out[i] = {next()};
                }
            }
            // The order of the blocks is part of the list format: single registers, then double
            // registers as word pairs, then the control and feature registers, then the NEON
            // registers with four words each. Reordering them would give registers each other's
            // values.
            if (c.arm_vfp_on) {
                for (int i = VFP_S0; i < VFP_S0 + 32; ++i) out[i] = {next()};
                for (int i = VFP_D0; i < VFP_D0 + 32; ++i) {
                    const unsigned int lo = next(), hi = next();
                    out[i] = {lo, hi};
                }
                for (int i = VFP_FPEXC; i <= VFP_MVFR1; ++i) out[i] = {next()};
            }
            if (c.arm_neon_on)
                for (int i = NEON_Q0; i <= NEON_Q15; ++i) {
                    const unsigned int a = next(), b = next(), d = next(), e = next();
                    out[i] = {a, b, d, e};
                }
            break;
    }
}

// Reads the system list; on failure the message and the program's end unless ERROR_NO_EXIT
// (the words the list did not deliver count as 0).
bool read_list(reg_words& out, const char* failure)
{
    // The vector starts out zeroed, which is what makes undelivered words count as 0. It also has
    // 16 words more than list_words will ever hand out.
    std::vector<unsigned int> w(ZOR_EP_ARM_BANKED_RESULT_WORDS + 16);
    const BOOL ok = zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(w.data());
    if (!ok) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "%s", failure);
        (void)zor_ep_glb_exit(0);
    }
    list_words(w.data(), out);
    return ok != 0;
}

// The core registers of the g reply (GDB's numbering).
bool core_words(reg_words& out)
{
    zor_ep_conf& c = cur();
    reg r{};
    bool ok = true;
    if (zor_ep_dbg_arm_a9_state() == a9_state::a64) {
        for (int i = 0; i <= ARMV8A64_FPCR; ++i) {
            // The read stands left of the && so that it runs for the remaining registers even
            // after one has failed.
            ok = zor_ep_dbg_arm_a9_read_reg(&r, i) && ok;
            out[i] = {static_cast<unsigned int>(r.value), static_cast<unsigned int>(r.value >> 32)};
        }
        return ok;
    }
    unsigned int v[17] = {};
    for (int i = 0; i <= 16; ++i) {
        ok = zor_ep_dbg_arm_a9_read_reg(&r, i) && ok;
        v[i] = static_cast<unsigned int>(r.value);
    }
    v[15] &= ~1u;
    // The upper words are 0 because the AArch64 description makes these registers 64 bits wide.
    // zor_ep_dbg_arm_a9_up_g undoes this mapping, so the two have to change together.
    if (c.is_armv8_arch && c.is_armv8_arrch64_org) {
        // GDB holds the AArch64 description: R0-R13 in X0-X13, R14 in SP, then PC and CPSR.
        for (int i = 0; i <= 13; ++i) out[i] = {v[i], 0};
        out[31] = {v[14], 0};
        out[32] = {v[15], 0};
        out[33] = {v[16], 0};
        return ok;
    }
    for (int i = 0; i <= 15; ++i) out[i] = {v[i]};
    // The CPSR is number 16 for read_reg and the cache, but 25 in GDB's numbering. The p and P
    // packets make the same translation.
    out[25] = {v[16]};
    return ok;
}

// The text of every register of the description, in order, from `words` (0 where missing).
std::string layout(zor_ep_arm_tdesc_state state, const reg_words& words)
{
    std::string out;
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(state);
    for (size_t f = 0; f < set.count; ++f)
        for (size_t i = 0; i < set.features[f].count; ++i) {
            const zor_ep_arm_reg_desc& d = set.features[f].regs[i];
            unsigned int w[4] = {};
            const auto it = words.find(d.number);
            // The width in words: 32 bits give 1, 64 give 2 and 128 give 4, which is also the most
            // w can hold.
            const unsigned int n = static_cast<unsigned int>(d.bitsize / 32);
            // The description decides the width, not the stored vector. Surplus words are dropped,
            // so {lo, hi} for a 32-bit register sends just lo, and absent words go out as 0. The
            // reply length therefore does not depend on what could be read.
            if (it != words.end())
                for (unsigned int k = 0; k < n && k < it->second.size(); ++k) w[k] = it->second[k];
            put_words(out, w, n);
        }
    return out;
}

void reply_text(gdb_cmd* gdb_dbg, const std::string& text)
{
    // One character is kept back for the terminator. Longer text is cut to fit, and send_len does
    // not count the terminator.
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(ZOR_EP_GDB_REPLY_AREA - 1));
    text.copy(gdb_dbg->send_buf, n);
    gdb_dbg->send_buf[n] = '\0';
    gdb_dbg->send_len = static_cast<int>(n);
}

// Finds a register by its GDB number across the features of the set. Null means the description
// has no such number; the p packet then assumes a width of one word.
const zor_ep_arm_reg_desc* describe(zor_ep_arm_tdesc_state state, int number)
{
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(state);
    for (size_t f = 0; f < set.count; ++f)
        for (size_t i = 0; i < set.features[f].count; ++i)
            if (set.features[f].regs[i].number == number) return &set.features[f].regs[i];
    return nullptr;
}

}  // namespace

// ---- one register -------------------------------------------------------------------------------

BOOL zor_ep_dbg_arm_a9_read_reg(reg* r, int regnum)
{
    zor_ep_conf& c = cur();
    const a9_state st = zor_ep_dbg_arm_a9_state();
    if (r == nullptr || regnum < 0) return FALSE;
    // AArch64 numbers run from 0 to 35, the others from 0 to 16. GDB's 25 for the CPSR is refused
    // here, so packet code has to turn it into 16 first.
    if (st == a9_state::a64 ? regnum > 35 : regnum > 16) return FALSE;
    // Numbers above this limit are cached as well, but they are read from the target again on each
    // call.
    const int cached = st == a9_state::a64 ? 30 : 14;
    if (regnum <= cached && c.arm_dbg_reg[regnum].valid) {
        r->value = c.arm_dbg_reg[regnum].value;
        return TRUE;
    }
    BOOL ok = TRUE;
    unsigned long long v = 0;
    if (st == a9_state::a64) {
        if (regnum <= 30) {
            unsigned int w[64] = {};
            ok = zor_ep_probe_arm_a9_ap_read_gen_regs(w);
            // Two words per register, high word first: X3 is w[6] as the upper half and w[7] as
            // the lower half.
            v = (static_cast<unsigned long long>(w[2 * regnum]) << 32) | w[2 * regnum + 1];
        } else if (regnum <= 33) {
            // Indexed by register number less 31, so the entries serve SP (31), PC (32) and CPSR
            // (33) in that order.
            static const unsigned int OPS[] = {0x910003E0, 0xD53B4520, 0xD53B4500};
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(OPS[regnum - 31], &v);
        }
    } else if (regnum <= 14) {
        unsigned int w[64] = {};
        ok = zor_ep_probe_arm_a9_ap_read_gen_regs(w);
        v = w[regnum];
    } else if (st == a9_state::a32) {
        unsigned int w = 0;
        ok = read_r0(regnum == 15 ? 0xEE740F35 : 0xEE740F15, &w);
        // Bit 0 of the PC is cleared, and unlike on ARMv7 there is no further correction.
        v = regnum == 15 ? (w & ~1u) : w;
    } else if (regnum == 15) {
        unsigned int w = 0;
        ok = read_r0(0xE1A0000F, &w);
        w &= ~1u;
        // On ARMv7 a read of the PC gives an address ahead of the current instruction: 8 bytes in
        // ARM state, 4 in Thumb. A raw 0x8008 in ARM state becomes 0x8000, as does 0x8004 in Thumb
        // state. arm_core_state must therefore already match the current CPSR.
        switch (c.arm_core_state) {
            case ARM_STATE_ARM:
                w -= 8;
                break;
            case ARM_STATE_THUMB:
            case ARM_STATE_THUMB_EE:
                w -= 4;
                break;
            default:
                zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Jazelle PC adjustment unknown");
                break;
        }
        v = w;
    } else {
        unsigned int w = 0;
        // Register 16 is the one number that gets here. Its lowest bit is 0, so bit 22 stays clear
        // and the opcode is 0xE10F0000 unchanged.
        ok = read_r0(0xE10F0000 | ((static_cast<unsigned int>(regnum) & 1u) << 22), &w);
        v = w;
    }
    // When ERROR_NO_EXIT lets the exit call return, the function reports failure and leaves both
    // *r and the cache entry as they were.
    if (!ok) {
        zor_ep_dbg_arm_a9_say(a9_out::logged, false, "Read Register R%d error\n", regnum);
        (void)zor_ep_glb_exit(0);
        return ok;
    }
    r->value = v;
    // PC and CPSR are stored too, although they are never answered from the cache here:
    // regs_restore takes the PC from its entry, and the G packet compares new values with the
    // entries.
    cache_put(regnum, v);
    return ok;
}

BOOL zor_ep_dbg_arm_a9_write_reg(reg* r, int regnum)
{
    zor_ep_conf& c = cur();
    // The cache holds 36 entries: a number past them is refused before anything changes.
    if (r == nullptr || regnum < 0 || regnum >= CACHE) return FALSE;
    const a9_state st = zor_ep_dbg_arm_a9_state();
    BOOL ok = TRUE;
    // Outside AArch64, numbers 17 to 23 send nothing to the target. They count as written, and
    // their cache entry still takes the value.
    if (st == a9_state::a64 || regnum < 17 || regnum > 23)
        ok = zor_ep_probe_arm_ap_mem_write_reg(r, static_cast<unsigned int>(regnum));
    if (!ok) {
        zor_ep_dbg_arm_a9_say(a9_out::logged, false, "Write register R%d error!\n", regnum);
        (void)zor_ep_glb_exit(0);
    }
    // The valid flag is left alone. An entry that was invalid before the write stays so, and the
    // next read fetches the register from the target.
    c.arm_dbg_reg[regnum].value = r->value;
    c.arm_dbg_reg[regnum].dirty = false;
    return ok;
}

BOOL zor_ep_dbg_arm_a9_regs_restore(void)
{
    zor_ep_conf& c = cur();
    BOOL last = TRUE;
    int top = 14;
    if (zor_ep_dbg_arm_a9_state() == a9_state::a64) {
        reg pc = c.arm_dbg_reg[ARMV8A64_PC];
        (void)zor_ep_dbg_arm_a9_write_reg(&pc, ARMV8A64_PC);
        top = 31;
    } else {
        reg pc = c.arm_dbg_reg[15];
        switch (c.arm_core_state) {
            case ARM_STATE_ARM:
                // ARM instructions are word aligned, so both low bits go: 0x8002 becomes 0x8000.
                pc.value &= ~3ull;
                break;
            case ARM_STATE_THUMB:
            case ARM_STATE_THUMB_EE:
                // Bit 0 set marks a Thumb address: 0x8000 becomes 0x8001. write_reg also puts this
                // adjusted value into the cached PC.
                pc.value |= 1;
                break;
            default:
                // In any other state neither the PC nor the general registers are written back.
                zor_ep_dbg_arm_a9_say(a9_out::plain, true, "How do I resume into Jazelle state??");
                return FALSE;
        }
        (void)zor_ep_dbg_arm_a9_write_reg(&pc, 15);
    }
    // The PC has been written by now, and the loop runs downwards so that R0 comes last. Register
    // writes pass through R0, so its own value can go back only after the others have finished
    // with it.
    for (int i = top; i >= 0; --i) {
        reg& e = c.arm_dbg_reg[i];
        // Both flags are needed: a dirty entry that is not valid holds no value worth writing.
        if (!(e.dirty && e.valid)) continue;
        reg v = e;
        last = zor_ep_dbg_arm_a9_write_reg(&v, i);
        // Entries below the failed one are not written and keep their dirty flags.
        if (!last) break;
    }
    return last;
}

BOOL zor_ep_dbg_arm_a9_set_cpsr(unsigned int cpsr)
{
    reg r{};
    // Keeps the flags and control bits and replaces the mode field, bits 4:0, with 0x13:
    // 0x600001DF becomes 0x600001D3.
    r.value = (cpsr & ~0x1Fu) | 0x13u;
    return zor_ep_dbg_arm_a9_write_reg(&r, 16);
}

BOOL zor_ep_dbg_arm_a9_write_psr(unsigned int* value)
{
    zor_ep_conf& c = cur();
    // R0 carries the new value to the PSR, so what the program had there is lost on the target.
    // The dirty marks make regs_restore put the cached R0 and R1 back.
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    reg r{};
    r.value = value ? *value : 0;
    // Goes straight to the probe and not through write_reg, which would replace the cached R0 and
    // so lose the program's value. A null pointer writes 0.
    const BOOL a = zor_ep_probe_arm_ap_mem_write_reg(&r, 0);
    const BOOL b = zor_ep_dbg_arm_a9_exec_code(0xE12FF000);  // MSR CPSR_fsxc, R0
    return a && b;
}

BOOL zor_ep_dbg_arm_a9_read_gen_reg_all_mode(unsigned int mode, unsigned int* buf)
{
    zor_ep_conf& c = cur();
    if (c.arm_dbg_state != TARGET_HALTED) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "target is not be halted!");
        return TRUE;
    }
    reg cpsr{}, pc{};
    (void)zor_ep_dbg_arm_a9_read_reg(&cpsr, 16);
    (void)zor_ep_dbg_arm_a9_read_reg(&pc, 15);
    const unsigned int psr = static_cast<unsigned int>(cpsr.value);
    // The wanted mode is the current one, so no switch is needed. R0 to R14 come from the cache
    // without a check of their valid flags, so the cache must have been filled before, as
    // fill_cache does.
    if ((psr & 0x1F) == (mode & 0x1F)) {
        for (int i = 0; i <= 14; ++i) buf[i] = static_cast<unsigned int>(c.arm_dbg_reg[i].value);
        buf[15] = static_cast<unsigned int>(pc.value);
        buf[16] = psr;
        return TRUE;
    }
    // Switching modes and reading disturb the core registers, so they are all marked for
    // regs_restore. It writes back just the entries that are valid too.
    for (int i = 0; i <= 14; ++i) c.arm_dbg_reg[i].dirty = true;
    // Only the mode field changes: PSR 0x600001D3 with mode 0x12 gives 0x600001D2.
    unsigned int v = (psr & ~0x1Fu) | (mode & 0x1F);
    (void)zor_ep_dbg_arm_a9_write_psr(&v);
    (void)zor_ep_dbg_arm_a9_exec_code(0xEE070F95);
    unsigned int w[64] = {};
    (void)zor_ep_probe_arm_a9_ap_read_gen_regs(w);
    // Here the first 15 entries of buf are filled; the PC and PSR entries are set in the same-mode
    // case alone.
    for (int i = 0; i <= 14; ++i) buf[i] = w[i];
    // The old mode must be back before regs_restore runs. R13 and R14 are banked, so writing them
    // back earlier would change the other mode's registers.
    v = psr;
    (void)zor_ep_dbg_arm_a9_write_psr(&v);
    (void)zor_ep_dbg_arm_a9_exec_code(0xEE070F95);
    (void)zor_ep_dbg_arm_a9_regs_restore();
    (void)zor_ep_dbg_arm_a9_exec_code(0xEE070F95);
    return TRUE;
}

// Forgets the entries from first to last, both included. Dirty marks go as well, so changes not
// yet written back are lost; any write-back has to come first. The upper end is clamped to the
// cache size, but first must not be negative.
void zor_ep_dbg_arm_a9_inv_cache(int first, int last)
{
    zor_ep_conf& c = cur();
    for (int i = first; i <= last && i < CACHE; ++i) {
        c.arm_dbg_reg[i].valid = false;
        c.arm_dbg_reg[i].dirty = false;
    }
}

// Fetches the general registers in one go and stores those not yet valid, so that values already
// held, including ones awaiting write-back, survive. The special registers are then read singly.
// With stop set the status values are also printed; *cpsr is set either way and must point to
// storage.
void zor_ep_dbg_arm_a9_fill_cache(bool stop, unsigned int* cpsr)
{
    zor_ep_conf& c = cur();
    unsigned int w[64] = {};
    (void)zor_ep_probe_arm_a9_ap_read_gen_regs(w);
    reg r{};
    if (zor_ep_dbg_arm_a9_state() == a9_state::a64) {
        for (int i = 0; i <= 30; ++i)
            if (!c.arm_dbg_reg[i].valid)
                cache_put(i, (static_cast<unsigned long long>(w[2 * i]) << 32) | w[2 * i + 1]);
        (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_SP);
        (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_PC);
        if (stop) {
            (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_CPSR);
            *cpsr = static_cast<unsigned int>(r.value);
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "Stop Now!\n\tCPSR = 0x%x;\n", *cpsr);
            (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_FPSR);
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "\tFPSR = 0x%x;\n",
                                  static_cast<unsigned int>(r.value));
            (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_FPCR);
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "\tFPCR = 0x%x;\n",
                                  static_cast<unsigned int>(r.value));
        } else {
            // After this loop r holds the last register read, so the CPSR is taken from the cache
            // entry that read_reg has just filled.
            for (int i = ARMV8A64_CPSR; i <= ARMV8A64_FPCR; ++i)
                (void)zor_ep_dbg_arm_a9_read_reg(&r, i);
            *cpsr = static_cast<unsigned int>(c.arm_dbg_reg[ARMV8A64_CPSR].value);
        }
        return;
    }
    for (int i = 0; i <= 14; ++i)
        if (!c.arm_dbg_reg[i].valid) cache_put(i, w[i]);
    // The PC correction of an ARMv7 core depends on the state the CPSR gives.
    if (stop) {
        (void)zor_ep_dbg_arm_a9_read_reg(&r, 16);
        *cpsr = static_cast<unsigned int>(r.value);
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "Stop : CPSR = 0x%x;\n", *cpsr);
    } else {
        (void)zor_ep_dbg_arm_a9_read_reg(&r, 16);
        *cpsr = static_cast<unsigned int>(r.value);
    }
    if (!c.is_armv8_arch) {
        // T is bit 5 and J is bit 24, combined as J * 2 + T. A CPSR of 0x200001F3 has T set and J
        // clear, which gives 1. The P packet derives the state in the same way.
        const unsigned int t = (*cpsr >> 5) & 1, j = (*cpsr >> 24) & 1;
        c.arm_core_state = static_cast<int>(j * 2 + t);
    }
    (void)zor_ep_dbg_arm_a9_read_reg(&r, 15);
}

// ---- packets ---------------------------------------------------------------------------------

BOOL zor_ep_dbg_arm_a9_g(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    // A running target gets a reply of 272 zero digits, with no access to its registers.
    if (cur().arm_dbg_state != TARGET_HALTED) {
        reply_text(gdb_dbg, std::string(272, '0'));
        return TRUE;
    }
    reg_words words;
    (void)core_words(words);
    // A list that failed (the driver kept alive by ERROR_NO_EXIT) leaves its registers 0; the
    // reply still goes to the client, which stays connected.
    if (held_description() == zor_ep_dbg_arm_a9_tdesc_state())
        (void)read_list(words, "Read SYSTEM registers error");
    // When GDB holds the AArch64 description while the core is in AArch32, the list was not read,
    // because its numbers belong to another description. Those registers go out as zeros at their
    // described widths.
    reply_text(gdb_dbg, layout(held_description(), words));
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_up_g(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (not_halted(gdb_dbg)) return TRUE;
    const zor_ep_arm_tdesc_state held = held_description();
    const bool a64 = zor_ep_dbg_arm_a9_state() == a9_state::a64;
    // Steps over the packet letter.
    const char* p = gdb_dbg->rec_buf + 1;
    size_t left = gdb_dbg->rec_len > 1 ? static_cast<size_t>(gdb_dbg->rec_len - 1) : 0;
    // The core registers stand first, each as wide as the description makes it.
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(held);
    // Relies on the first feature being the core one. Whatever follows its registers in the packet
    // is not examined or written.
    const zor_ep_arm_feature& core = set.features[0];
    std::map<int, unsigned long long> values;
    for (size_t i = 0; i < core.count; ++i) {
        const unsigned int n = static_cast<unsigned int>(core.regs[i].bitsize / 32);
        unsigned int w[4] = {};
        // The whole core part is parsed before the first write, so a short or malformed packet
        // changes no register.
        if (!get_words(p, left, n, w)) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        p += 8 * n;
        left -= 8 * n;
        // For a 32-bit register w[1] is still 0, so the same expression serves both widths.
        values[core.regs[i].number] = (static_cast<unsigned long long>(w[1]) << 32) | w[0];
    }
    std::map<int, unsigned long long> targets;  // cache index -> value
    if (a64) {
        for (int i = 0; i <= ARMV8A64_FPCR; ++i) targets[i] = values[i];
    } else if (held == zor_ep_arm_tdesc_state::v8_a64) {
        for (int i = 0; i <= 13; ++i) targets[i] = values[i] & 0xFFFFFFFFu;
        targets[14] = values[31] & 0xFFFFFFFFu;
        targets[15] = values[32] & 0xFFFFFFFFu;
        targets[16] = values[33] & 0xFFFFFFFFu;
    } else {
        for (int i = 0; i <= 15; ++i) targets[i] = values[i] & 0xFFFFFFFFu;
        targets[16] = values[25] & 0xFFFFFFFFu;
    }
    BOOL ok = TRUE;
    for (const auto& [i, v] : targets) {
        // Values equal to the cached ones are not sent, so a G packet that changes one register
        // costs one write.
        if (c.arm_dbg_reg[i].value == v) continue;
        c.arm_dbg_reg[i].value = v;
        c.arm_dbg_reg[i].dirty = false;
        reg r{};
        r.value = v;
        // The write stands left of the &&, so the remaining registers are still attempted after a
        // failure, and one failure is enough for an E01 reply.
        ok = zor_ep_dbg_arm_a9_write_reg(&r, i) && ok;
    }
    // A failed write (the driver kept alive by ERROR_NO_EXIT) is reported.
    zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_p(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (not_halted(gdb_dbg)) return TRUE;
    unsigned int n = 0;
    // The letter p is not a hex digit and is simply skipped: p1f gives 31.
    for (int i = 0; i < gdb_dbg->rec_len; ++i) {
        const int d = zor_ep_from_hex(gdb_dbg->rec_buf[i]);
        if (d != ZOR_EP_NOT_HEX) n = n * 16 + static_cast<unsigned int>(d);
    }
    const a9_state st = zor_ep_dbg_arm_a9_state();
    reg r{};
    std::string out;
    if (st == a9_state::a64) {
        if (n > 35) {
            reply_text(gdb_dbg, std::string(16, '0'));
            return TRUE;
        }
        const int i = static_cast<int>(n);
        if (c.arm_dbg_reg[i].valid && i <= 30)
            r.value = c.arm_dbg_reg[i].value;
        else
            (void)zor_ep_dbg_arm_a9_read_reg(&r, i);
        const unsigned int w[2] = {static_cast<unsigned int>(r.value),
                                   static_cast<unsigned int>(r.value >> 32)};
        // Numbers 34 and 35 go out as 8 digits, the others as 16.
        put_words(out, w, i >= 34 ? 1 : 2);
        reply_text(gdb_dbg, out);
        return TRUE;
    }
    // Keeps the number as sent, because 25 is about to become 16. A literal 16 is answered with 16
    // zeros, while 25 reads the CPSR.
    const unsigned int received = n;
    if (n == 25) n = 16;
    if (n <= 16) {
        if (received == 16) {
            reply_text(gdb_dbg, std::string(16, '0'));
            return TRUE;
        }
        const int i = static_cast<int>(n);
        if (i <= 14 && c.arm_dbg_reg[i].valid)
            r.value = c.arm_dbg_reg[i].value;
        else
            (void)zor_ep_dbg_arm_a9_read_reg(&r, i);
        unsigned int w = static_cast<unsigned int>(r.value);
        if (i == 15) w &= ~1u;
        put_words(out, &w, 1);
        reply_text(gdb_dbg, out);
        return TRUE;
    }
    const zor_ep_arm_tdesc_state held = zor_ep_dbg_arm_a9_tdesc_state();
    const zor_ep_arm_reg_desc* d = describe(held, static_cast<int>(n));
    // Zero replies are built from this width too, so their length fits the description even when
    // there is no value to send.
    const unsigned int width = d ? static_cast<unsigned int>(d->bitsize / 32) : 1u;
    if (st == a9_state::a32) {
        reply_text(gdb_dbg, std::string(8 * width, '0'));
        return TRUE;
    }
    reg_words words;
    (void)read_list(words, "Read CP15/Shadow registers error");
    if (n >= 17 && n <= 23) {
        reply_text(gdb_dbg, std::string(16, '0'));
        return TRUE;
    }
    if (n == 24) {
        reply_text(gdb_dbg, std::string(8, '0'));
        return TRUE;
    }
    const auto it = words.find(static_cast<int>(n));
    if (it == words.end()) {
        // These numbers exist on some cores or architecture versions only, as v7_has_word decides,
        // so their absence is no mistake by the user and brings no message.
        const bool quiet =
            (n >= 264 && n <= 267) || (n >= 269 && n <= 277) || (n >= 214 && n <= 219);
        if (!quiet)
            zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                                  "Read a Write-Only or cannot Accessible register! Please check "
                                  "register number!");
        reply_text(gdb_dbg, std::string(8 * width, '0'));
        return TRUE;
    }
    unsigned int w[4] = {};
    for (unsigned int k = 0; k < width && k < it->second.size(); ++k) w[k] = it->second[k];
    put_words(out, w, width);
    reply_text(gdb_dbg, out);
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_up_p(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (not_halted(gdb_dbg)) return TRUE;
    const char* t = gdb_dbg->rec_buf;
    int eq = -1;
    // The search covers positions 2 to 4, which allows register numbers of one to three hex
    // digits. In P1f= the sign is at position 3.
    for (int i = 2; i <= 4 && i < gdb_dbg->rec_len; ++i)
        if (t[i] == '=') {
            eq = i;
            break;
        }
    unsigned int n = 0;
    bool number_ok = eq > 1;
    for (int i = 1; number_ok && i < eq; ++i) {
        const int d = zor_ep_from_hex(t[i]);
        number_ok = d != ZOR_EP_NOT_HEX;
        n = n * 16 + static_cast<unsigned int>(d & 0xF);
    }
    if (!number_ok) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    const char* v = t + eq + 1;
    const size_t len = static_cast<size_t>(gdb_dbg->rec_len - eq - 1);
    unsigned int w[4] = {};
    // Counts whole words, four at most: 16 digits give 2, and 20 digits also give 2 with the last
    // four ignored. Fewer than 8 digits is an error.
    const unsigned int groups = static_cast<unsigned int>(std::min<size_t>(len / 8, 4));
    if (groups == 0 || !get_words(v, len, groups, w)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    const a9_state st = zor_ep_dbg_arm_a9_state();
    BOOL ok = TRUE;
    reg r{};
    if (st == a9_state::a64) {
        if (n <= 35) {
            // With 8 digits sent, w[1] is still 0 and the upper half is written as 0.
            r.value = (static_cast<unsigned long long>(w[1]) << 32) | w[0];
            ok = zor_ep_dbg_arm_a9_write_reg(&r, static_cast<int>(n));
        } else {
            unsigned int d[2] = {w[0], w[1]};
            (void)zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(n, d);
        }
        zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
        return TRUE;
    }
    // In the AArch64 description PC and CPSR are 32 and 33; here they become the AArch32 numbers
    // 15 and 16 that write_reg expects.
    if (c.is_armv8_arrch64_org) {
        if (n == 32) n = 15;
        if (n == 33) n = 16;
    }
    if (n == 25) n = 16;
    // Numbers up to the limit go through write_reg and the cache, the rest to the banked and
    // system register writer. On ARMv7 this sends 17 to 23 to write_reg, which does not pass them
    // to the target.
    const unsigned int limit = st == a9_state::a32 ? 16u : 25u;
    if (n <= limit) {
        r.value = w[0];
        ok = zor_ep_dbg_arm_a9_write_reg(&r, static_cast<int>(n));
        // A new CPSR can change the T and J bits. The state has to follow, because the PC
        // correction in read_reg and the PC alignment in regs_restore depend on it.
        if (n == 16) {
            const unsigned int tbit = (w[0] >> 5) & 1, j = (w[0] >> 24) & 1;
            c.arm_core_state = static_cast<int>(j * 2 + tbit);
        }
    } else {
        // Starts with one word; more are passed on just for registers known to be wider, so
        // surplus digits for a 32-bit register are ignored.
        unsigned int d[4] = {w[0], 0, 0, 0};
        const bool two = st == a9_state::a32 ? n == ARMV8A32_PAR
                                             : (n >= VFP_D0 && n < VFP_D0 + 32) || n == 216 ||
                                                   n == 217 || n == 218 || n == 219;
        if (two) d[1] = w[1];
        if (st == a9_state::v7 && n >= NEON_Q0 && n <= NEON_Q15)
            for (int k = 1; k < 4; ++k) d[k] = w[k];
        (void)zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(n, d);
    }
    zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}
