// The Linux builds' stand-ins for what the firmware's debug shell and self-tests call outside
// themselves (see wlan_fwtest_sim.h): the security engine, the packet-buffer access engine, the
// loopback path, the PHY register routines, the self-tests' state block and the console.

#include "wlan_fwtest_sim.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mbedtls/aes.h"
#include "mbedtls/arc4.h"
#include "mbedtls/cipher.h"
#include "mbedtls/cmac.h"
#include "mbedtls/md.h"
#include "wlan_mac_sim.h"

// Keeps one mutex-guarded state block that nearly all the routines below read or change. The Fill
// routines store lengths and offsets first; the cipher and MIC routines then take a snapshot of
// them, compute the result with mbed TLS or the local Michael and key-unwrap code, and hand it out
// through deliver(), which cuts it to the caller's room and can flip one bit. The packet-buffer
// and loopback routines work on the simulated MAC memory, while PHY registers live in maps. Calls
// are logged by name before the mutex is taken. The _sim_ functions arm failures, install a
// callback and read back what happened, and wlan_fwtest_sim_reset() brings the state back to its
// defaults between runs.
SYS_MIB_TEST SysMibTest;
uint16_t RXFF0_BNDY;

namespace {

// What the Fill routines leave behind for the next engine call, plus the requested output flip.
// The values persist until they are overwritten or reset.
struct EngineState {
    uint16_t msg_offset = 0, msg_len = 0, key_len = 0, key_pos = 0;
    // Byte offsets inside the header area. The defaults describe a packed Michael header: six
    // bytes of destination at 0, six of source at 6, priority at 12, three bytes of padding, and
    // the message at 16.
    uint8_t mic_da = 0, mic_sa = 6, mic_priority = 12, mic_msg = 16;
    std::string flip_routine;
    uint16_t flip_byte = 0;
    uint8_t flip_bit = 0;
};

struct Sim {
    std::mutex m;
    EngineState engine;
    std::map<uint32_t, uint32_t> bb;
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> rf;
    // This value means that no register is stuck, because a write is dropped only when its address
    // equals bb_stuck.
    uint32_t bb_stuck = 0xFFFFFFFFu;
    // A countdown, where 0 means disarmed. Set to 3, it lets two accesses pass, fails the third
    // and is then 0 again. loopback_fail_in works the same way.
    uint32_t pktbuf_fail_in = 0;
    uint32_t pktbuf_accesses = 0;
    uint32_t loopback_fail_in = 0;
    std::vector<std::vector<uint8_t>> sent;  // the first frames sent
    // Goes on counting after sent has stopped growing, so it can exceed sent.size().
    size_t sent_count = 0;
    wlan_loopback_sim_fn on_send = nullptr;
    // Owns the text whose pointer wlan_console_sim_run() returns, so that pointer holds until the
    // next run replaces the string.
    std::string console_out;
};

Sim& sim()
{
    // Built on first use and never destroyed, so it can be used during static construction and at
    // exit, whatever the order of other globals.
    static Sim* s = new Sim;
    return *s;
}

// The format attribute lets the compiler check the arguments, which is why callers cast uint32_t
// values to unsigned for %x.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...)
{
    char text[96];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than 95 characters is cut, not overrun.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlan_rom_sim_note(text);
}

// Returns a copy, so the caller computes without holding the mutex. The mutex is not recursive:
// calling this with the lock already held would deadlock.
EngineState engine()
{
    std::lock_guard<std::mutex> lk(sim().m);
    return sim().engine;
}

// The output as the engine hands it over, with the flip a test asked for.
void deliver(const char* routine, const uint8_t* p_result, size_t n, uint8_t* p_out,
             uint16_t out_len)
{
    // Copies the smaller of the two sizes. A 20-byte SHA-1 digest with out_len 16 gives 16 bytes;
    // when the result is the shorter one, the rest of p_out keeps its old content.
    const size_t len = n < out_len ? n : out_len;
    std::memcpy(p_out, p_result, len);
    const EngineState e = engine();
    // The flip applies to the copied bytes alone, so a flip_byte at or past len changes nothing.
    // It is not used up: later calls of the same routine are flipped too, until the setting is
    // changed or reset.
    if (e.flip_routine == routine && e.flip_byte < len)
        p_out[e.flip_byte] ^= uint8_t(1u << e.flip_bit);
}

uint32_t rotl(uint32_t v, unsigned n)
{
    // n must lie between 1 and 31, since a shift by 32 is undefined. The callers pass 17, 3 and
    // 30.
    return (v << n) | (v >> (32 - n));
}

uint32_t le32(const uint8_t* p)
{
    // Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The TKIP Michael MIC of IEEE 802.11 over the bytes, under the 8-byte key.
void michael(const uint8_t key[8], const std::vector<uint8_t>& msg, uint8_t out[8])
{
    std::vector<uint8_t> m = msg;
    // Padding is 0x5A, four zeros, then zeros up to a multiple of four, which adds 5 to 8 bytes.
    // For 21 bytes of input the sizes run 22, 26, 28, so the loop below handles seven words.
    m.push_back(0x5A);
    m.insert(m.end(), 4, 0);
    while (m.size() % 4) m.push_back(0);
    uint32_t l = le32(key), r = le32(key + 4);
    for (size_t i = 0; i < m.size(); i += 4) {
        l ^= le32(&m[i]);
        r ^= rotl(l, 17);
        l += r;
        // Swaps the two bytes within each 16-bit half: 0x11223344 becomes 0x22114433.
        r ^= ((l & 0xFF00FF00u) >> 8) | ((l & 0x00FF00FFu) << 8);
        l += r;
        r ^= rotl(l, 3);
        l += r;
        r ^= rotl(l, 30);
        l += r;
    }
    for (unsigned i = 0; i < 4; ++i) {
        out[i] = uint8_t(l >> (8 * i));
        out[4 + i] = uint8_t(r >> (8 * i));
    }
}

// The AES key unwrap of RFC 3394 (section 2.2.2) over AES-128 in ECB: the initial value
// followed by the plain key data, n + 1 blocks of 8 bytes.
void key_unwrap(const uint8_t* kek, const uint8_t* wrapped, size_t len, uint8_t* out)
{
    // The number of 8-byte key blocks, so a len of 24 gives 2. len must be a multiple of 8 and at
    // least 16, because a len below 8 would wrap around; AesUnwrapIpsec_5934D_ROM checks this
    // before calling.
    const size_t n = len / 8 - 1;
    uint8_t a[8];
    std::memcpy(a, wrapped, 8);
    std::vector<uint8_t> r(wrapped + 8, wrapped + len);
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    mbedtls_aes_setkey_dec(&ctx, kek, 128);
    // Runs the wrapping steps backwards, so both loops count down. j is signed because the loop
    // ends by going below zero.
    for (int j = 5; j >= 0; --j) {
        for (size_t i = n; i >= 1; --i) {
            // The step number of the wrap being undone. With n = 2 it starts at 2 * 5 + 2 = 12 and
            // falls by one per step to 1.
            const uint64_t t = uint64_t(n) * unsigned(j) + i;
            uint8_t b[16];
            // XORs t in big-endian order: k = 7 takes the lowest byte of t, k = 0 the highest.
            for (unsigned k = 0; k < 8; ++k) b[k] = uint8_t(a[k] ^ uint8_t(t >> (8 * (7 - k))));
            std::memcpy(b + 8, &r[8 * (i - 1)], 8);
            mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_DECRYPT, b, b);
            std::memcpy(a, b, 8);
            std::memcpy(&r[8 * (i - 1)], b + 8, 8);
        }
    }
    mbedtls_aes_free(&ctx);
    // The recovered initial value is handed out without being compared here, so a wrong KEK shows
    // up as different first 8 bytes and not as an error.
    std::memcpy(out, a, 8);
    std::memcpy(out + 8, r.data(), r.size());
}

void hmac(mbedtls_md_type_t type, const char* routine, const uint8_t* key, const uint8_t* msg,
          uint8_t* out, uint16_t out_len)
{
    const EngineState e = engine();
    uint8_t digest[MBEDTLS_MD_MAX_SIZE] = {};
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
    // Both lengths come from the last FillParameterIpsec_5934D_ROM call, so that call must come
    // first; with the defaults, an empty key and an empty message are hashed.
    mbedtls_md_hmac(info, key, e.key_len, msg, e.msg_len, digest);
    deliver(routine, digest, mbedtls_md_get_size(info), out, out_len);
}

void aes_block(int mode, const char* routine, const uint8_t* key, const uint8_t* msg, uint8_t* out,
               uint16_t out_len)
{
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    // The direction decides the key schedule as well as the cipher call: AES decryption in ECB
    // mode needs the schedule made by setkey_dec.
    if (mode == MBEDTLS_AES_ENCRYPT)
        mbedtls_aes_setkey_enc(&ctx, key, 128);
    else
        mbedtls_aes_setkey_dec(&ctx, key, 128);
    uint8_t block[16];
    // Goes through a local block, so msg and out may be the same buffer.
    mbedtls_aes_crypt_ecb(&ctx, mode, msg, block);
    mbedtls_aes_free(&ctx);
    deliver(routine, block, 16, out, out_len);  // one block: the rest of the output stays
}

}  // namespace

// ---- the security engine ------------------------------------------------------------------

extern "C" void FillParameterIpsec_5934D_ROM(uint16_t msg_offset, uint16_t zero, uint16_t msg_len,
                                             uint16_t key_len, uint16_t key_pos)
{
    note("FillParameterIpsec_5934D_ROM(%x,%x,%x,%x,%x)", msg_offset, zero, msg_len, key_len,
         key_pos);
    // The lock starts after note(), so the logging call runs without this file's mutex. The zero
    // argument is logged and not stored.
    std::lock_guard<std::mutex> lk(sim().m);
    EngineState& e = sim().engine;
    e.msg_offset = msg_offset;
    e.msg_len = msg_len;
    e.key_len = key_len;
    e.key_pos = key_pos;
}

extern "C" void FillMichaelPacketInfo_5934D_ROM(uint8_t da, uint8_t sa, uint8_t priority,
                                                uint8_t msg, uint8_t enable)
{
    note("FillMichaelPacketInfo_5934D_ROM(%x,%x,%x,%x,%x)", da, sa, priority, msg, enable);
    std::lock_guard<std::mutex> lk(sim().m);
    EngineState& e = sim().engine;
    e.mic_da = da;
    e.mic_sa = sa;
    e.mic_priority = priority;
    e.mic_msg = msg;
}

extern "C" void HmacSha1Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                        uint16_t out_len)
{
    note("HmacSha1Ipsec_5934D_ROM(%x)", out_len);
    hmac(MBEDTLS_MD_SHA1, "HmacSha1Ipsec_5934D_ROM", p_key, p_msg, p_out, out_len);
}

extern "C" void HmcMd5Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                      uint16_t out_len)
{
    note("HmcMd5Ipsec_5934D_ROM(%x)", out_len);
    hmac(MBEDTLS_MD_MD5, "HmcMd5Ipsec_5934D_ROM", p_key, p_msg, p_out, out_len);
}

extern "C" void Aes128EncIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                         uint16_t out_len)
{
    note("Aes128EncIpsec_5934D_ROM(%x)", out_len);
    aes_block(MBEDTLS_AES_ENCRYPT, "Aes128EncIpsec_5934D_ROM", p_key, p_msg, p_out, out_len);
}

extern "C" void Aes128DecIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                         uint16_t out_len)
{
    note("Aes128DecIpsec_5934D_ROM(%x)", out_len);
    aes_block(MBEDTLS_AES_DECRYPT, "Aes128DecIpsec_5934D_ROM", p_key, p_msg, p_out, out_len);
}

extern "C" void AesUnwrapIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                         uint16_t out_len)
{
    note("AesUnwrapIpsec_5934D_ROM(%x)", out_len);
    const EngineState e = engine();
    // Returns with p_out untouched. A msg_len of 24 passes and yields 24 bytes, the initial value
    // and two key blocks; 20 is refused.
    if (e.msg_len < 16 || e.msg_len % 8) return;  // the engine needs two blocks at least
    std::vector<uint8_t> plain(e.msg_len);
    key_unwrap(p_key, p_msg, e.msg_len, plain.data());
    deliver("AesUnwrapIpsec_5934D_ROM", plain.data(), plain.size(), p_out, out_len);
}

// The key is the EAPOL-Key IV followed by the KEK, as in the key-data encryption of IEEE
// 802.11 descriptor version 1, which discards the first 256 bytes of the keystream.
extern "C" void RC4Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                   uint16_t out_len)
{
    note("RC4Ipsec_5934D_ROM(%x)", out_len);
    const EngineState e = engine();
    mbedtls_arc4_context ctx;
    mbedtls_arc4_init(&ctx);
    // key_len must cover the IV and the KEK together, for example 16 + 16 = 32.
    mbedtls_arc4_setup(&ctx, p_key, e.key_len);
    uint8_t discard[256] = {};
    // Encrypting 256 zero bytes moves the cipher state past the part of the keystream to be
    // dropped. Without this step the data below would be combined with the wrong keystream bytes.
    mbedtls_arc4_crypt(&ctx, sizeof discard, discard, discard);
    std::vector<uint8_t> data(e.msg_len);
    // Skipped when the length is zero, since data() of an empty vector may be null.
    if (e.msg_len) mbedtls_arc4_crypt(&ctx, e.msg_len, p_msg, data.data());
    mbedtls_arc4_free(&ctx);
    deliver("RC4Ipsec_5934D_ROM", data.data(), data.size(), p_out, out_len);
}

// The header (destination, source, priority and three zero bytes) from the header area of the
// packet buffer (key position plus message offset), then the message.
extern "C" void TkipMicIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                                       uint16_t out_len)
{
    note("TkipMicIpsec_5934D_ROM(%x)", out_len);
    const EngineState e = engine();
    // key_pos counts 8-byte units, msg_offset counts bytes. With key_pos 0x10 and msg_offset 0x20
    // the area is 0x40090000 + 0x80 + 0x20 = 0x400900A0, which by default puts the source address
    // at 0x400900A6 and the priority at 0x400900AC.
    const uint32_t area = 0x40090000u + 8u * e.key_pos + e.msg_offset;
    std::vector<uint8_t> input;
    for (unsigned i = 0; i < 6; ++i) input.push_back(wlan_mac_sim_peek8(area + e.mic_da + i));
    for (unsigned i = 0; i < 6; ++i) input.push_back(wlan_mac_sim_peek8(area + e.mic_sa + i));
    input.push_back(wlan_mac_sim_peek8(area + e.mic_priority));
    input.insert(input.end(), 3, 0);
    // The message comes from p_msg and not from the packet buffer. It follows 16 header bytes, so
    // a 5-byte message makes 21 bytes for michael().
    input.insert(input.end(), p_msg, p_msg + e.msg_len);
    uint8_t mic[8];
    michael(p_key, input, mic);
    deliver("TkipMicIpsec_5934D_ROM", mic, 8, p_out, out_len);
}

extern "C" void AES_CMAC_1W_5934D_ROM(const uint8_t* p_msg, uint16_t msg_len, const uint8_t* p_key,
                                      uint16_t key_len, uint8_t* p_out, uint16_t* p_out_len)
{
    note("AES_CMAC_1W_5934D_ROM(%x,%x)", msg_len, key_len);
    uint8_t tag[16] = {};
    // mbed TLS selects the block cipher for CMAC by its ECB type.
    const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB);
    static const uint8_t kNone = 0;  // mbed TLS takes no null message, even an empty one
    // key_len is in bytes while mbed TLS wants bits, so 16 becomes 128. If the library refuses the
    // key, an all-zero tag is delivered instead of an error.
    if (mbedtls_cipher_cmac(info, p_key, size_t(key_len) * 8u, p_msg ? p_msg : &kNone, msg_len,
                            tag) != 0)
        std::memset(tag, 0, sizeof tag);
    // p_out_len is read as the room in p_out and is not written back. A tag is at most 16 bytes,
    // so larger values are capped.
    const uint16_t n = *p_out_len < 16 ? *p_out_len : 16;
    deliver("AES_CMAC_1W_5934D_ROM", tag, 16, p_out, n);
}

extern "C" void IPSecSetDescAddr_5934D_ROM(uint32_t addr)
{
    note("IPSecSetDescAddr_5934D_ROM(%x)", unsigned(addr));
}

extern "C" void IPSecSetOPMode_5934D_ROM(uint8_t mode, uint8_t enable)
{
    note("IPSecSetOPMode_5934D_ROM(%x,%x)", mode, enable);
}

extern "C" void wlan_sec_engine_sim_flip(const char* p_routine, uint16_t byte, uint8_t bit)
{
    std::lock_guard<std::mutex> lk(sim().m);
    // A null name cancels the flip.
    sim().engine.flip_routine = p_routine ? p_routine : "";
    sim().engine.flip_byte = byte;
    // Keeps the bit within one byte, so the shift in deliver() stays in range: 9 becomes 1.
    sim().engine.flip_bit = uint8_t(bit & 7u);
}

// Computes a MIC independently of the engine state and of any flip. The caller must put the
// 16-byte header in front of the message itself.
extern "C" void wlan_sec_engine_sim_michael(const uint8_t key[8], const uint8_t* p_msg, size_t len,
                                            uint8_t out[8])
{
    michael(key, std::vector<uint8_t>(p_msg, p_msg + len), out);
}

// ---- the packet-buffer access engine -------------------------------------------------------

extern "C" uint8_t PktBufAccessCtrl_5934D_ROM(uint8_t select, uint8_t direction, uint16_t addr,
                                              uint8_t byte_enable)
{
    note("PktBufAccessCtrl_5934D_ROM(%x,%x,%x,%x)", select, direction, addr, byte_enable);
    {
        // The lock covers the counters alone and is released before the bytes are moved.
        std::lock_guard<std::mutex> lk(sim().m);
        ++sim().pktbuf_accesses;
        // An armed failure returns before any byte moves, yet the access has already been counted.
        if (sim().pktbuf_fail_in && --sim().pktbuf_fail_in == 0) return 0;
    }
    // An unknown select value also fails, after having been counted and having used up one step of
    // the countdown.
    if (select != 0x69u && select != 0xA5u) return 0;
    const uint32_t base = select == 0x69u ? 0x40090000u : 0x400A0000u;
    // addr counts 8-byte units: select 0x69 with addr 0x600 reaches 0x40090000 + 0x3000 =
    // 0x40093000, where the loopback path looks for its frame.
    const uint32_t at = base + 8u * addr;
    const uint32_t data = WLAN_MAC(0x144);
    for (unsigned b = 0; b < 8; ++b) {
        // Direction 0 copies all eight bytes to the data registers and ignores byte_enable. Any
        // other direction writes the enabled bytes alone, so 0x0F changes bytes 0 to 3 and leaves
        // 4 to 7.
        if (direction == 0)
            wlan_mac_sim_poke8(data + b, wlan_mac_sim_peek8(at + b));
        else if (byte_enable & (1u << b))
            wlan_mac_sim_poke8(at + b, wlan_mac_sim_peek8(data + b));
    }
    return 1;
}

extern "C" void wlan_pktbuf_sim_fail(uint32_t nth)
{
    std::lock_guard<std::mutex> lk(sim().m);
    // Counts from the next access: 1 fails that one, 0 disarms.
    sim().pktbuf_fail_in = nth;
}

extern "C" uint32_t wlan_pktbuf_sim_accesses(void)
{
    std::lock_guard<std::mutex> lk(sim().m);
    return sim().pktbuf_accesses;
}

// ---- the loopback path ---------------------------------------------------------------------

extern "C" void FwlbkHWInitialLLT_5934D_ROM(void)
{
    note("FwlbkHWInitialLLT_5934D_ROM");
}

extern "C" void FwlbkLLTWrite_5934D_ROM(uint8_t entry, uint8_t value)
{
    note("FwlbkLLTWrite_5934D_ROM(%x,%x)", entry, value);
}

extern "C" uint8_t FwlbkMcuPollMgq_5934D_ROM(void)
{
    wlan_rom_sim_note("FwlbkMcuPollMgq_5934D_ROM");
    constexpr uint32_t kFrame = 0x40093000u;
    constexpr uint32_t kCaptured = 128;  // the header and the start of the body
    constexpr size_t kKept = 4096;
    wlan_loopback_sim_fn fn;
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> lk(sim().m);
        // A failed send is not captured or counted, and the callback is not run.
        if (sim().loopback_fail_in && --sim().loopback_fail_in == 0) return 0;
        // The length is the little-endian 16-bit value at the start of the buffer: bytes 0x2C,
        // 0x01 mean 300, of which the first 128 are captured. The frame itself starts 40 bytes in.
        const uint32_t len = wlan_mac_sim_peek8(kFrame) | uint32_t(wlan_mac_sim_peek8(kFrame + 1))
                                                              << 8;
        for (uint32_t i = 0; i < len && i < kCaptured; ++i)
            frame.push_back(wlan_mac_sim_peek8(kFrame + 40u + i));
        ++sim().sent_count;
        // Later frames are still counted and passed to the callback, but no longer stored.
        if (sim().sent.size() < kKept) sim().sent.push_back(frame);
        fn = sim().on_send;
    }
    // Called after the lock is released, so the callback may itself use the functions of this
    // file. The data belongs to a local vector and is valid during the call only.
    if (fn) fn(frame.data(), frame.size());
    return 1;
}

extern "C" size_t wlan_loopback_sim_sent(void)
{
    std::lock_guard<std::mutex> lk(sim().m);
    return sim().sent_count;
}

extern "C" size_t wlan_loopback_sim_frame(size_t index, uint8_t* p_out, size_t cap)
{
    std::lock_guard<std::mutex> lk(sim().m);
    if (index >= sim().sent.size()) return 0;
    const std::vector<uint8_t>& f = sim().sent[index];
    const size_t n = f.size() < cap ? f.size() : cap;
    if (n) std::memcpy(p_out, f.data(), n);
    // Returns the stored length, not the number of bytes copied, so a result above cap means the
    // copy was cut. The value is at most 128, and 0 also stands for an index with no stored frame.
    return f.size();
}

extern "C" void wlan_loopback_sim_fail(uint32_t nth)
{
    std::lock_guard<std::mutex> lk(sim().m);
    sim().loopback_fail_in = nth;
}

extern "C" void wlan_loopback_sim_on_send(wlan_loopback_sim_fn fn)
{
    std::lock_guard<std::mutex> lk(sim().m);
    // A null fn removes the callback.
    sim().on_send = fn;
}

// ---- the interrupt registers ---------------------------------------------------------------

extern "C" void ClrAllFWUsedIMR_5934D_ROM(void)
{
    wlan_rom_sim_note("ClrAllFWUsedIMR_5934D_ROM");
    for (uint32_t reg : {0x130u, 0x120u, 0x138u}) wlan_reg_write32(WLAN_MAC(reg), 0);
}

extern "C" void ClrAllFWUsedISR_5934D_ROM(void)
{
    wlan_rom_sim_note("ClrAllFWUsedISR_5934D_ROM");
    // Writes ones where the mask routine above writes zeros, the usual pattern for status bits
    // cleared by writing 1. Each address is 4 above its mask register, such as 0x134 for 0x130.
    for (uint32_t reg : {0x134u, 0x124u, 0x13Cu}) wlan_reg_write32(WLAN_MAC(reg), 0xFFFFFFFFu);
}

// ---- the PHY register routines -------------------------------------------------------------

extern "C" uint32_t PHY_QueryBBReg_5934D_RAM(uint32_t reg)
{
    note("PHY_QueryBBReg_5934D_RAM(%x)", unsigned(reg));
    // The lock is taken inside the called function, so it must not be held here.
    return wlan_phy_regs_sim_bb(reg);
}

extern "C" void PHY_SetBBReg_5934D_RAM(uint32_t reg, uint32_t value)
{
    note("PHY_SetBBReg_5934D_RAM(%x,%x)", unsigned(reg), unsigned(value));
    std::lock_guard<std::mutex> lk(sim().m);
    // A write to the stuck register is dropped silently and its earlier value stays readable.
    if (reg != sim().bb_stuck) sim().bb[reg] = value;
}

extern "C" uint32_t PHY_QueryRFReg_5934D_RAM(uint8_t path, uint32_t reg)
{
    note("PHY_QueryRFReg_5934D_RAM(%x,%x)", path, unsigned(reg));
    return wlan_phy_regs_sim_rf(path, reg);
}

extern "C" void PHY_SetRFReg_5934D_RAM(uint8_t path, uint32_t reg, uint32_t value)
{
    note("PHY_SetRFReg_5934D_RAM(%x,%x,%x)", path, unsigned(reg), unsigned(value));
    wlan_phy_regs_sim_set_rf(path, reg, value);
}

extern "C" uint32_t wlan_phy_regs_sim_bb(uint32_t reg)
{
    std::lock_guard<std::mutex> lk(sim().m);
    auto it = sim().bb.find(reg);
    // A register never written reads as 0. find() is used so that reading does not add an entry to
    // the map.
    return it == sim().bb.end() ? 0 : it->second;
}

extern "C" void wlan_phy_regs_sim_set_bb(uint32_t reg, uint32_t value)
{
    std::lock_guard<std::mutex> lk(sim().m);
    // Bypasses the stuck check, so a test can still set the value at which a stuck register stays.
    sim().bb[reg] = value;
}

extern "C" uint32_t wlan_phy_regs_sim_rf(uint8_t path, uint32_t reg)
{
    std::lock_guard<std::mutex> lk(sim().m);
    auto it = sim().rf.find({path, reg});
    return it == sim().rf.end() ? 0 : it->second;
}

extern "C" void wlan_phy_regs_sim_set_rf(uint8_t path, uint32_t reg, uint32_t value)
{
    std::lock_guard<std::mutex> lk(sim().m);
    sim().rf[{path, reg}] = value;
}

extern "C" void wlan_phy_regs_sim_stuck_bb(uint32_t reg)
{
    std::lock_guard<std::mutex> lk(sim().m);
    sim().bb_stuck = reg;
}

// ---- the console ---------------------------------------------------------------------------

extern "C" const char* wlan_console_sim_run(const FW_COMMAND_TABLE* p_table, size_t entries,
                                            const char* p_line)
{
    constexpr size_t kMaxWords = 16;
    std::vector<std::string> words;
    std::string w;
    // The loop has no end condition because the terminating zero must first close the last word;
    // the break comes after that.
    for (const char* c = p_line;; ++c) {
        if (*c == 0 || std::isspace(static_cast<unsigned char>(*c))) {
            // Words after the sixteenth are dropped, and runs of spaces produce no empty words.
            if (!w.empty() && words.size() < kMaxWords) words.push_back(w);
            w.clear();
            if (*c == 0) break;
        } else {
            w += *c;
        }
    }
    const std::string before = wlan_rtos_sim_printed();
    if (!words.empty()) {
        std::vector<std::vector<char>> store;
        // Makes writable copies including the terminating zero, since handlers take char* and may
        // change their arguments. The pointers are collected once store is complete, as they must
        // stay valid during the call.
        for (const std::string& s : words) store.emplace_back(s.c_str(), s.c_str() + s.size() + 1);
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (size_t i = 0; i < entries; ++i) {
            // Case is ignored and the first match wins. An unknown command runs nothing and leaves
            // the output empty.
            if (strcasecmp(p_table[i].cmd, argv[0]) != 0) continue;
            // The count leaves out the command name and the closing null. Three words make
            // argv.size() 4, so the handler gets 2 and a pointer to the second word. The mutex is
            // not held here, so the handler can call the routines above.
            p_table[i].func(uint16_t(argv.size() - 2), argv.data() + 1);
            break;
        }
    }
    const std::string after = wlan_rtos_sim_printed();
    std::lock_guard<std::mutex> lk(sim().m);
    // Keeps what was printed during the command by cutting off the earlier text. If the printed
    // text has become shorter, for instance because it was cleared meanwhile, all of it is taken.
    sim().console_out = after.size() >= before.size() ? after.substr(before.size()) : after;
    return sim().console_out.c_str();
}

// ---- reset ---------------------------------------------------------------------------------

extern "C" void wlan_fwtest_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(sim().m);
    Sim& s = sim();
    // Brings back the default header offsets and also cancels a requested flip.
    s.engine = EngineState{};
    s.bb.clear();
    s.rf.clear();
    s.bb_stuck = 0xFFFFFFFFu;
    s.pktbuf_fail_in = 0;
    s.pktbuf_accesses = 0;
    s.loopback_fail_in = 0;
    s.sent.clear();
    s.sent_count = 0;
    s.on_send = nullptr;
    // The self-tests' globals are cleared along with the simulator's own state. console_out is
    // left alone, so a pointer from the last console run stays valid.
    std::memset(&SysMibTest, 0, sizeof SysMibTest);
    RXFF0_BNDY = 0;
}
