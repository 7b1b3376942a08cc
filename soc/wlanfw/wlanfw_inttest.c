/*
 * The interrupt self-tests of the WLAN MAC. Each test programs the registers so that one
 * interrupt source fires (often by a frame built in the TX buffer and sent through the MAC's
 * loopback path), waits a bounded number of polls for the bits to appear in the bitmap that
 * the two test interrupt handlers accumulate, prints the bitmap and an OK or FAIL line, and
 * restores what it changed. The operator waits (a frame or H2C packet sent from the host's
 * test program) are bounded too, with a FAIL line at the limit.
 */
#include <string.h>

#include "wlanfw_dbg.h"

#define IT_FRAME 0x40093000u
#define IT_RXBUF 0x400A0000u
#define IT_RPT 0x400B0000u
#define IT_RETENTION 0x000C0000u
#define MS 1000u

/* Indexes of the 12-byte bitmap: FE0-FE3, FW0-FW3, FT0-FT3. */
#define FE(n) (n)
#define FW(n) (4 + (n))
#define FT(n) (8 + (n))
#define BIT(n) (1u << (n))

const char* const strType[13] = {"MORE_DATA",     "NO_MORE_DATA",
                                 "BCM_MORE_DATA", "BCM_NO_MORE_DATA",
                                 "QOS_MORE_DATA", "QOS_NO_MORE_DATA",
                                 "QOS_EOSP",      "TRIGGER",
                                 "NULL0",         "NULL1",
                                 "CCX",           "BEACON",
                                 "SYNC_BCN"};
const uint8_t INTTEST_TXDESC[40] = {[2] = 0x28, [3] = 0x8C, [5] = 0x12, [13] = 0x07, [15] = 0x80};
const uint8_t MAC_HEADER[24] = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
const uint8_t A1[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t BSSID[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t MAGIC_HEAD[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/* ---- registers ----------------------------------------------------------------------------- */

static uint8_t r8(uint16_t off)
{
    return wlan_reg_read8(WLAN_MAC(off));
}
static void w8(uint16_t off, uint8_t v)
{
    wlan_reg_write8(WLAN_MAC(off), v);
}
static void set8(uint16_t off, uint8_t bits)
{
    wlan_reg_set8(WLAN_MAC(off), bits);
}
static void clr8(uint16_t off, uint8_t bits)
{
    wlan_reg_clear8(WLAN_MAC(off), bits);
}
static void w16(uint16_t off, uint16_t v)
{
    wlan_reg_write16(WLAN_MAC(off), v);
}
static uint32_t tsf(void)
{
    return wlan_reg_read32(WLAN_MAC(0x560));
}

/* ---- the test frames ----------------------------------------------------------------------- */

typedef struct {
    uint16_t len;
    uint8_t d9, d5, d10, d13, d4, d11, d14;
    uint8_t fc0, fc1, body0, bcast;
} IntPkt;

static const IntPkt k_pkts[INTTEST_KINDS] = {
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x20, 0, 0},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x00, 0, 0},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x20, 0, 1},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x00, 0, 1},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x20, 0, 0},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0, 0},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0x10, 0},
    {260, 2, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0, 0},
    {24, 64, 18, 0, 7, 0, 0, 0, 0x48, 0x01, 0, 0},
    {24, 128, 18, 0, 7, 0, 0, 0, 0x48, 0x11, 0, 0},
    {260, 0, 18, 8, 7, 0, 0, 0, 0x08, 0x00, 0, 0},
    {260, 0, 16, 0, 7, 0, 0, 0, 0x80, 0x00, 0, 1},
    {260, 0, 16, 0, 7, 0, 0, 0, 0x80, 0x00, 0, 1},
    {126, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x02, 0, 1},
    {24, 0, 18, 0, 6, 0, 0, 0, 0x08, 0x00, 0, 0},
    {24, 0, 18, 0, 7, 1, 0, 0, 0x08, 0x00, 0, 0},
    {260, 0, 18, 0, 7, 0, 64, 0, 0xD0, 0x00, 0, 0},
    {260, 0, 18, 0, 7, 0, 64, 0, 0xD0, 0x00, 0, 0},
    {24, 0, 18, 0, 7, 0, 0, 128, 0xE0, 0x00, 0, 0},
};
static const IntPkt k_pkt_other = {260, 0, 18, 0, 7, 0, 0, 0, 0, 0, 0, 0};

static void put(uint32_t at, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) wlan_reg_write8(IT_FRAME + at + i, p[i]);
}

uint16_t PrepareIntPkt(uint8_t kind)
{
    const IntPkt* k = kind < INTTEST_KINDS ? &k_pkts[kind] : &k_pkt_other;
    for (uint32_t i = 0; i < k->len; ++i) wlan_reg_write8(IT_FRAME + i, (uint8_t)i);
    put(0, INTTEST_TXDESC, sizeof INTTEST_TXDESC);
    if (k->bcast) wlan_reg_set8(IT_FRAME + 3, 0x01);
    wlan_reg_write8(IT_FRAME + 0, (uint8_t)k->len);
    wlan_reg_write8(IT_FRAME + 1, (uint8_t)(k->len >> 8));
    wlan_reg_write8(IT_FRAME + 9, k->d9);
    wlan_reg_write8(IT_FRAME + 5, k->d5);
    wlan_reg_write8(IT_FRAME + 10, k->d10);
    wlan_reg_write8(IT_FRAME + 13, k->d13);
    wlan_reg_write8(IT_FRAME + 4, k->d4);
    wlan_reg_write8(IT_FRAME + 11, k->d11);
    wlan_reg_write8(IT_FRAME + 14, k->d14);
    put(40, MAC_HEADER, sizeof MAC_HEADER);
    wlan_reg_write8(IT_FRAME + 40, k->fc0);
    wlan_reg_write8(IT_FRAME + 41, k->fc1);
    if (k->bcast) put(44, MAGIC_HEAD, 6);
    wlan_reg_write8(IT_FRAME + 64, k->body0);
    if (kind == 12) {
        static const uint8_t k_ie[14] = {0xDD, 0x19, 0x50, 0x6F, 0x9A, 0x13, 0x00,
                                         0x02, 0x00, 0xFF, 0xFF, 0x01, 0x0D, 0x00};
        wlan_reg_write8(IT_FRAME + 72, 0x00);
        wlan_reg_write8(IT_FRAME + 73, 0x02);
        put(76, k_ie, sizeof k_ie);
    } else if (kind == 13) {
        put(64, MAGIC_HEAD, 6);
        for (uint32_t c = 0; c < 16; ++c) put(70 + 6 * c, A1, 6);
    } else if (kind == 16 || kind == 17) {
        wlan_reg_write8(IT_FRAME + 64, 4);
        wlan_reg_write8(IT_FRAME + 65, kind == 16 ? 0x20 : 0x21);
        if (kind == 17) {
            static const uint8_t k_tail[4] = {0x27, 0x00, 0xCE, 0x09};
            put(84, k_tail, sizeof k_tail);
        }
    }
    return k->len;
}

/* Sends the frame at the TX buffer; a failed send leaves its marker in 0x700. */
static int send_marked(uint8_t kind, uint8_t marker)
{
    PrepareIntPkt(kind);
    if (FwlbkMcuPollMgq_5934D_PTR()) return 1;
    w8(0x700, marker);
    return 0;
}

static int send(uint8_t kind)
{
    return send_marked(kind, kind);
}

/* ---- the bitmap and the handlers ----------------------------------------------------------- */

static uint8_t* bitmap(void)
{
    return SysMibTest.FE; /* FE, FW and FT follow each other */
}

void ClrISRBitMap(void)
{
    memset(SysMibTest.FE, 0, sizeof SysMibTest.FE);
    memset(SysMibTest.FW, 0, sizeof SysMibTest.FW);
    memset(SysMibTest.FT, 0, sizeof SysMibTest.FT);
}

void PrintISRBitMap(void)
{
    for (unsigned i = 0; i < 4; ++i) FWDBG_PRINT("\rFE%u: %x\n", i, (unsigned)SysMibTest.FE[i]);
    for (unsigned i = 0; i < 4; ++i) FWDBG_PRINT("\rFW%u: %x\n", i, (unsigned)SysMibTest.FW[i]);
    for (unsigned i = 0; i < 4; ++i) FWDBG_PRINT("\rFT%u: %x\n", i, (unsigned)SysMibTest.FT[i]);
}

void WLAN_INT_HDL_TEST(void* p_data)
{
    (void)p_data;
    UpdateISRWlan_5934D();
    SYS_MIB_TEST* t = &SysMibTest;
    memcpy(t->fw_isr, pIntHdl->wlanisr, 4);
    memcpy(t->fe_isr, pIntHdl->wlanisr2, 4);
    for (unsigned i = 0; i < 4; ++i) {
        t->FW[i] |= t->fw_isr[i];
        t->FE[i] |= t->fe_isr[i];
    }
    if (t->fw_isr[2] & BIT(0)) {
        if (t->mode == 4) {
            ++t->event_count;
        } else if (t->mode == 5) {
            t->tsf[(t->capture_count & 1u) ? 1 : 0] = tsf();
        } else if (t->mode == 7) {
            set8(0x41F, (t->event_count & 1u) ? BIT(6) : BIT(4));
            ++t->event_count;
        }
    }
    if (t->fw_isr[2] & BIT(1)) {
        if (t->mode == 4) {
            t->tsf[(t->event_count & 1u) ? 2 : 3] = tsf();
        } else if (t->mode == 5) {
            if (t->capture_count & 1u)
                w8(0x5B1, (uint8_t)(r8(0x5B1) & ~7u));
            else
                w8(0x5B1, (uint8_t)((r8(0x5B1) & ~7u) | 4u));
            t->tsf[(t->capture_count & 1u) ? 3 : 2] = tsf();
            ++t->capture_count;
        }
    }
    if (t->fw_isr[3] & BIT(7)) {
        if (t->mode == 6) ++t->event_count;
        t->tsf[0] = tsf();
        FWDBG_PRINT("\rTSF: %x ms\n", (unsigned)(t->tsf[0] / 1024u));
    }
    if (t->fe_isr[1] & BIT(6)) t->tsf[4] = wlan_reg_read32(WLAN_MAC(0x578));
    if (t->fe_isr[1] & BIT(7)) t->tsf[5] = wlan_reg_read32(WLAN_MAC(0x578));
    if (t->fw_isr[0] & BIT(1))
        FWDBG_PRINT("\rscoreboard data=0x%x\n", (unsigned)(r8(0xAB) & 0x7Fu));
    if (t->fw_isr[0] & BIT(3)) FWDBG_PRINT("\r1-wired mailbox\n");
}

void FT_INT_HDL_TEST(void* p_data)
{
    (void)p_data;
    UpdateISRFT_5934D();
    SYS_MIB_TEST* t = &SysMibTest;
    memcpy(t->ft_isr, pIntHdl->ftisr, 4);
    for (unsigned i = 0; i < 4; ++i) t->FT[i] |= t->ft_isr[i];
    if (t->ft_isr[2] & BIT(1)) t->tsf[6] = wlan_reg_read32(WLAN_MAC(0x568));
    if (t->ft_isr[2] & BIT(0)) t->tsf[7] = wlan_reg_read32(WLAN_MAC(0x568));
    if (t->ft_isr[1] & BIT(0))
        wlan_reg_write32(WLAN_MAC(0x1C0), wlan_reg_read32(WLAN_MAC(0x1C0)) + 1u);
}

/* ---- helpers of the tests ------------------------------------------------------------------ */

static int have(const uint8_t want[12])
{
    const uint8_t* b = bitmap();
    for (unsigned i = 0; i < 12; ++i)
        if ((b[i] & want[i]) != want[i]) return 0;
    return 1;
}

/* Polls until the wanted bits are all in the bitmap; *p_polls counts on across phases. */
static int await(const uint8_t want[12], uint32_t* p_polls, uint32_t max, uint32_t step_us)
{
    for (;;) {
        if (have(want)) return 1;
        if (*p_polls >= max) return 0;
        ++*p_polls;
        DelayUs(step_us);
    }
}

static void line(int ok, const char* p_name)
{
    if (ok)
        FWDBG_PRINT("\r%s OK!\n", p_name);
    else
        FWDBG_PRINT("\r%s FAIL!\n", p_name);
}

/* The common pattern: wait, print the bitmap, clear it, print the line. */
static int check(const uint8_t want[12], uint32_t* p_polls, uint32_t max, uint32_t step_us,
                 const char* p_name)
{
    const int ok = await(want, p_polls, max, step_us);
    PrintISRBitMap();
    ClrISRBitMap();
    line(ok, p_name);
    return ok;
}

static int check_once(const uint8_t want[12], uint32_t max, uint32_t step_us, const char* p_name)
{
    uint32_t polls = 0;
    return check(want, &polls, max, step_us, p_name);
}

static void RegDump(void)
{
    for (uint32_t a = 0; a < 2048u; a += 16u)
        FWDBG_PRINT(
            "\r%03X: %08X %08X %08X %08X\n", (unsigned)a, (unsigned)wlan_reg_read32(WLAN_MAC(a)),
            (unsigned)wlan_reg_read32(WLAN_MAC(a + 4)), (unsigned)wlan_reg_read32(WLAN_MAC(a + 8)),
            (unsigned)wlan_reg_read32(WLAN_MAC(a + 12)));
}

static void interval100(void)
{
    w16(0x554, 100);
    w16(0x556, 100);
}

/* ---- set-up --------------------------------------------------------------------------------- */

void FwIntInit(void)
{
    static const uint8_t k_fw[4] = {0xFF, 0xFF, 0xFF, 0xF1};
    static const uint8_t k_fe[4] = {0xF3, 0xFF, 0x4F, 0xFF};
    static const uint8_t k_ft[4] = {0xFF, 0xFF, 0xFB, 0xFE};
    ClrAllFWUsedIMR_5934D_ROM();
    ClrAllFWUsedISR_5934D_ROM();
    for (unsigned i = 0; i < 4; ++i) {
        w8((uint16_t)(0x130 + i), k_fw[i]);
        w8((uint16_t)(0x120 + i), k_fe[i]);
        w8((uint16_t)(0x138 + i), k_ft[i]);
    }
    memcpy(SysMibTest.fw_imr, k_fw, 4);
    memcpy(SysMibTest.fe_imr, k_fe, 4);
    memcpy(SysMibTest.ft_imr, k_ft, 4);
    w8(0x550, 0x10);
    w8(0x551, 0x10);
    w8(0x5D4, 0x10);
    set8(0x523, BIT(7));
    w8(0x209, 0x60);
    w8(0x45D, 0x70);
    w8(0x100, 0xFF);
    w8(0x102, 2);
    w8(0x103, 11);
    wlan_reg_write32(WLAN_MAC(0x200), 0x80600000u);
    w8(0x10C, 0xF0);
    w8(0x10D, 0xFA);
    w8(0x608, 0x2F);
    w8(0x609, 0x78);
    w8(0x60A, 0x03);
    w8(0x60B, 0x00);
    set8(0x286, BIT(2));
    for (unsigned i = 0; i < 6; ++i) {
        w8((uint16_t)(0x610 + i), A1[i]);
        w8((uint16_t)(0x618 + i), BSSID[i]);
    }
    FwlbkHWInitialLLT_5934D_PTR();
    SysMibTest.mode = 8;
}

void ClearRxFifo(void)
{
    const uint8_t n = r8(0x287);
    uint16_t ptr = wlan_reg_read16(WLAN_MAC(0x11E));
    const uint16_t bndy = wlan_reg_read16(WLAN_MAC(0x116));
    for (uint8_t p = 0; p < n; ++p) {
        const uint32_t at = IT_RXBUF + (ptr & 0x3FFFu);
        const uint32_t len = wlan_reg_read16(at) & 0x3FFFu;
        const uint32_t b2 = wlan_reg_read8(at + 2) & 0xFu, b3 = wlan_reg_read8(at + 3) & 3u;
        const uint32_t size = (24u + 8u * b2 + b3 + len + 7u) & ~7u;
        uint32_t next = (uint32_t)ptr + size;
        if (next > bndy) next = next - bndy - 1u;
        ptr = (uint16_t)next;
        w16(0x284, ptr);
        set8(0x286, BIT(0));
    }
}

void TxrptReset(uint8_t n)
{
    const uint32_t at = IT_RPT + 3u + 16u * n;
    wlan_reg_write8(at, (uint8_t)((wlan_reg_read8(at) & 0x3Fu) | 0x80u));
}

uint8_t GetXorWithCRC(uint8_t a, uint8_t b)
{
    return (uint8_t)((a ^ b) & 1u);
}

uint8_t CAL_CRC5(const uint8_t* p_data, uint32_t length)
{
    uint8_t reg = 0x1F;
    for (uint32_t i = 0; i < length; ++i) {
        for (unsigned b = 0; b < 8; ++b) {
            const uint8_t fb = GetXorWithCRC((uint8_t)(p_data[i] >> b), (uint8_t)(reg >> 4));
            reg = (uint8_t)((reg << 1) & 0x1Fu);
            if (fb) reg ^= 0x05u;
        }
    }
    return (uint8_t)(~reg & 0x1Fu);
}

/* ---- the tests ------------------------------------------------------------------------------ */

void PktIntTest(void)
{
    static const uint8_t k_want[11][12] = {
        [0] = {[FW(2)] = BIT(5), [FT(2)] = BIT(6)},
        [1] = {[FW(2)] = BIT(6), [FT(2)] = BIT(7)},
        [2] = {[FW(2)] = BIT(3)},
        [3] = {[FW(2)] = BIT(4)},
        [4] = {[FW(2)] = BIT(5), [FT(2)] = BIT(6)},
        [5] = {[FW(2)] = BIT(6), [FT(2)] = BIT(7)},
        [6] = {[FW(2)] = BIT(6), [FT(1)] = BIT(2), [FT(2)] = BIT(7)},
        [7] = {[FW(2)] = BIT(6), [FT(2)] = BIT(7) | BIT(3)},
        [8] = {[FT(3)] = BIT(5)},
        [9] = {[FT(3)] = BIT(6)},
        [10] = {[FW(0)] = BIT(1), [FW(2)] = BIT(6), [FT(2)] = BIT(7)},
    };
    w8(0x550, 0x18);
    w8(0x76D, 0x30);
    set8(0x421, BIT(7));
    set8(0x286, BIT(2));
    for (uint8_t kind = 0; kind <= 10; ++kind) {
        if (!send(kind)) {
            FWDBG_PRINT("\r%x packet poll MGQ FAIL!\n", (unsigned)kind);
            FWDBG_PRINT("\r0x41c = %x\n", (unsigned)wlan_reg_read32(WLAN_MAC(0x41C)));
            RegDump();
            return;
        }
        uint32_t polls = 0;
        const int ok = await(k_want[kind], &polls, 201, 50);
        PrintISRBitMap();
        ClrISRBitMap();
        if (ok) {
            FWDBG_PRINT("\r%s packet loopback OK!\n", strType[kind]);
        } else {
            FWDBG_PRINT("\r%s packet loopback FAIL!\n", strType[kind]);
            RegDump();
            return;
        }
        DelayUs(50 * MS);
    }
    w8(0x550, 0x10);
}

static void port0_beacons(void)
{
    set8(0x422, BIT(6));
    set8(0x454, 0x48);
    interval100();
    w8(0x558, 0x10);
    set8(0x102, 0x03);
    w8(0x424, 0x60);
    set8(0x553, 0x03);
    w8(0x550, 0x1E);
    set8(0x101, BIT(0));
    w8(0x55A, 5);
}

void P0TxBcnTest(void)
{
    static const uint8_t k_ok[12] = {
        [FW(2)] = BIT(0) | BIT(1) | BIT(2), [FW(3)] = BIT(0), [FT(1)] = BIT(1)};
    static const uint8_t k_err[12] = {[FW(2)] = BIT(0) | BIT(1) | BIT(7)};
    port0_beacons();
    send(11);
    set8(0x41F, BIT(4));
    uint32_t polls = 0;
    check(k_ok, &polls, 201, 50 * MS, "port0 tx beacon ok INT");
    w8(0x522, 0xFF);
    set8(0x41F, BIT(4));
    check(k_err, &polls, 201, 50 * MS, "port0 tx beacon err INT");
    w8(0x522, 0);
    w8(0x550, 0x10);
}

void P1TxBcnTest(void)
{
    static const uint8_t k_ok[12] = {
        [FE(1)] = BIT(5), [FW(2)] = BIT(2), [FT(1)] = BIT(4) | BIT(6) | BIT(1)};
    static const uint8_t k_err[12] = {[FE(1)] = BIT(5), [FT(1)] = BIT(4) | BIT(7)};
    w16(0x5D8, 100);
    w8(0x5D5, 0x10);
    set8(0x102, 0x0C);
    w8(0x457, 0x60);
    w8(0x551, 0x1E);
    w8(0x570, 5);
    send(11);
    set8(0x41F, BIT(6));
    uint32_t polls = 0;
    check(k_ok, &polls, 201, 50 * MS, "port1 tx beacon ok INT");
    w8(0x522, 0xFF);
    set8(0x41F, BIT(6));
    check(k_err, &polls, 201, 50 * MS, "port1 tx beacon err INT");
    w8(0x522, 0);
    w8(0x551, 0x10);
}

static void port2_setup(void)
{
    w8(0x5DA, 0);
    w8(0x5DB, 2);
    w8(0x5D5, 10);
    w8(0x455, 0x60);
    w8(0x551, 0x1E);
    w8(0x5D4, 0x1E);
    set8(0x7DC, BIT(0));
}

void P2TxBcnTest(void)
{
    static const uint8_t k_ok[12] = {
        [FE(1)] = BIT(6) | BIT(7) | BIT(0), [FE(2)] = BIT(1), [FW(2)] = BIT(2), [FT(1)] = BIT(1)};
    static const uint8_t k_err[12] = {[FE(1)] = BIT(6) | BIT(7), [FE(2)] = BIT(0)};
    port2_setup();
    send(12);
    set8(0x41F, BIT(7));
    uint32_t polls = 0;
    check(k_ok, &polls, 201, 50 * MS, "port2 tx beacon ok INT");
    FWDBG_PRINT("\rDW early to end: %x ms\n",
                (unsigned)((SysMibTest.tsf[5] - SysMibTest.tsf[4]) / 1024u));
    w8(0x522, 0xFF);
    set8(0x41F, BIT(7));
    check(k_err, &polls, 201, 50 * MS, "port2 tx beacon err INT");
    w8(0x522, 0);
    w8(0x551, 0x10);
    w8(0x5D4, 0x10);
}

static void mbssid_beacons(void)
{
    w8(0x554, 0);
    w8(0x555, 4);
    w8(0x556, 0x80);
    w8(0x557, 0);
    w8(0x558, 0x10);
    set8(0x552, 0x07);
    w8(0x526, 0xFF);
    set8(0x102, 0x03);
    set8(0x553, 0x03);
    w8(0x550, 0x1E);
}

void MbssidIntTest(void)
{
    static const uint8_t k_want[12] = {[FW(1)] = 0xFF, [FW(2)] = BIT(0) | BIT(1)};
    const uint8_t r550 = r8(0x550), r552 = r8(0x552), r526 = r8(0x526);
    SysMibTest.mode = 4;
    SysMibTest.event_count = 0;
    mbssid_beacons();
    uint32_t polls = 0;
    const int ok = await(k_want, &polls, 201, 50 * MS);
    SysMibTest.mode = 8;
    DelayUs(16 * MS);
    PrintISRBitMap();
    ClrISRBitMap();
    FWDBG_PRINT("\rMbssidCnt = %x!\n", (unsigned)SysMibTest.event_count);
    FWDBG_PRINT("\rDeltaTSF1 = %x ms!\n",
                (unsigned)((SysMibTest.tsf[2] - SysMibTest.tsf[3]) / 1024u));
    line(ok, "mbssid int test");
    w8(0x550, r550);
    w8(0x552, r552);
    w8(0x526, r526);
}

void BcnErlyAdjTest(void)
{
    static const uint8_t k_want[12] = {[FW(2)] = BIT(0) | BIT(1)};
    SysMibTest.mode = 5;
    SysMibTest.capture_count = 0;
    interval100();
    clr8(0x5B1, 0x07);
    w8(0x102, (uint8_t)((r8(0x102) & ~3u) | 2u));
    set8(0x553, 0x03);
    w8(0x550, 0x18);
    uint32_t polls = 0;
    int ok;
    for (;;) {
        ok = have(k_want) && SysMibTest.capture_count >= 2;
        if (ok || polls >= 201) break;
        ++polls;
        DelayUs(50 * MS);
    }
    PrintISRBitMap();
    ClrISRBitMap();
    SysMibTest.delta[0] = SysMibTest.tsf[2] - SysMibTest.tsf[0];
    SysMibTest.delta[1] = SysMibTest.tsf[3] - SysMibTest.tsf[1];
    FWDBG_PRINT("\rDeltaTSF1 = %x!\n", (unsigned)SysMibTest.delta[0]);
    FWDBG_PRINT("\rDeltaTSF2 = %x!\n", (unsigned)SysMibTest.delta[1]);
    line(ok, "bcn early adj test");
    w8(0x550, 0x10);
    SysMibTest.mode = 8;
}

void CTWIntTest(void)
{
    static const uint8_t k_want[12] = {[FW(0)] = BIT(6)};
    interval100();
    w8(0x572, 0x10);
    set8(0x527, BIT(3));
    w8(0x550, 0x18);
    check_once(k_want, 201, 50 * MS, "CTW INT test");
    clr8(0x527, BIT(3));
    w8(0x550, 0x10);
}

void TSFToggleTest(void)
{
    static const uint8_t k_want[12] = {[FT(2)] = BIT(4)};
    set8(0x553, 0x03);
    w8(0x527, 1);
    w8(0x561, 0xF0);
    w8(0x562, 0xFF);
    w8(0x563, 0xFF);
    check_once(k_want, 201, 5 * MS, "TSF toggle test");
}

void RPWMTest(void)
{
    static const uint8_t k_1[12] = {[FT(1)] = BIT(0)};
    static const uint8_t k_2[12] = {[FT(2)] = BIT(5)};
    FWDBG_PRINT("\rshould access AXI page register \n");
    uint32_t polls = 0;
    check(k_1, &polls, 201, 50 * MS, "RPWM test");
    check(k_2, &polls, 201, 50 * MS, "RPWM2 test");
}

static int await_reg(uint16_t off, uint8_t bit, uint32_t* p_polls, uint32_t max, uint32_t step_us)
{
    for (;;) {
        if (r8(off) & bit) return 1;
        if (*p_polls >= max) return 0;
        ++*p_polls;
        DelayUs(step_us);
    }
}

void CPWMTest(void)
{
    uint32_t polls = 0;
    w8(0xB3, 0);
    w8(0x12F, (uint8_t)(r8(0x12F) - 0x80u));
    line(await_reg(0xB6, BIT(0), &polls, 21, 50 * MS), "CPWM test");
    w8(0x14D, (uint8_t)(r8(0x14D) - 0x80u));
    line(await_reg(0xB7, BIT(1), &polls, 21, 50 * MS), "CPWM2 test");
}

void TimerTest(void)
{
    static const uint8_t k_gt[12] = {[FT(0)] = 0x1F, [FT(1)] = BIT(3), [FT(3)] = BIT(7)};
    static const uint16_t k_timers[7] = {336, 340, 344, 348, 352, 360, 364};
    w8(0x164, 1);
    w8(0x165, 0);
    set8(0x90, BIT(1));
    wlan_reg_write32(0x480002A8u, 0x300u);
    wlan_reg_write32(0x480002ACu, 0xC0000000u);
    w8(0x55C, 40);
    const uint32_t before = tsf();
    for (unsigned i = 0; i < 7; ++i) InitGTimer1ms_Ptr(k_timers[i], 0, 0, 0, 4);
    uint32_t polls = 0;
    const int ok = await(k_gt, &polls, 256, 20);
    FWDBG_PRINT("\rdeltaTSF = %x\n", (unsigned)(tsf() - before));
    PrintISRBitMap();
    ClrISRBitMap();
    line(ok, "GTimer INT test");

    set8(0x553, 0x03);
    set8(0x5B3, BIT(4));
    w8(0x56A, 0x10);
    w8(0x57A, 0x10);
    wlan_reg_write32(WLAN_MAC(0x580), 0x1000u);
    wlan_reg_write32(WLAN_MAC(0x584), 0x1000u);
    wlan_reg_write32(WLAN_MAC(0x588), 0x1000u);
    DelayUs(5 * MS);
    const uint8_t t012 = BIT(7) | BIT(6) | BIT(5);
    line((SysMibTest.FT[0] & t012) == t012, "Timer0/1/2 INT test");
    ClrISRBitMap();

    static const uint16_t k_pair[3][2] = {{0x56A, 0x57A}, {0x562, 0x57A}, {0x56A, 0x562}};
    for (uint8_t i = 0; i < 3; ++i) {
        w8(k_pair[i][0], 0x10);
        w8(k_pair[i][1], 0x10);
        wlan_reg_write32(WLAN_MAC(0x52C), 0x1000u);
        wlan_reg_write32(WLAN_MAC(0x534), 0x1000u);
        w8(0x51F, (uint8_t)(i + 16u * i + 0x88u));
        DelayUs(5 * MS);
        const uint8_t ab = BIT(3) | BIT(4);
        const int hit = (SysMibTest.FE[1] & ab) == ab;
        w8(0x51F, 0);
        ClrISRBitMap();
        if (!hit) {
            line(0, "TimerA/B INT test");
            return;
        }
    }
    line(1, "TimerA/B INT test");
}

void H2CCmdTest(void)
{
    static const uint8_t k_want[12] = {[FW(0)] = BIT(4)};
    uint32_t polls = 0;
    int ok = 1;
    for (uint8_t i = 0; i < 4 && ok; ++i) {
        w8((uint16_t)(0x1D3 + 4u * i), 0xFF);
        for (;;) {
            if (have(k_want) && r8(0x1CC) == (uint8_t)(1u << i)) break;
            if (polls >= 201) {
                ok = 0;
                break;
            }
            ++polls;
            DelayUs(50 * MS);
        }
        ClrISRBitMap();
        w8(0x1CC, 0xFF);
    }
    line(ok, "H2CCMD INT test");
}

void C2HFetchOkTest(void)
{
    static const uint8_t k_want[12] = {[FT(3)] = BIT(1)};
    w8(0x1AF, 0xFF);
    w8(0x1AF, 0);
    check_once(k_want, 201, 50 * MS, "C2HFetchOk INT test");
}

void BcnEarlyAggTest(void)
{
    static const uint8_t k_want[12] = {[FT(3)] = BIT(4)};
    w8(0x550, 0x10);
    w8(0x551, 0x10);
    w8(0x5D4, 0x10);
    w8(0x573, 2);
    w8(0x550, 0x18);
    check_once(k_want, 201, 50 * MS, "BcnEarlyAgg INT test");
}

void ATIMIntTest(void)
{
    static const uint8_t k_want[12] = {[FT(3)] = BIT(3)};
    w8(0x559, 3);
    w8(0x55A, 5);
    w8(0x55B, 0);
    w8(0x5A6, 1);
    clr8(0x5A7, BIT(0));
    w8(0x5A8, 4);
    w8(0x526, 1);
    interval100();
    send(11);
    FWDBG_PRINT("\rPls open TestProgram and tx hiq packet...\n");
    check_once(k_want, INTTEST_OPERATOR_POLLS, 50 * MS, "ATIM INT test");
    w8(0x550, 0x10);
}

void HRCVIntTest(void)
{
    static const uint8_t k_want[12] = {[FW(0)] = BIT(5)};
    w8(0x1CF, 0xAA);
    check_once(k_want, 201, 50 * MS, "HRCV INT test");
}

void WWLANTest(void)
{
    static const uint8_t k_want[12] = {[FT(3)] = BIT(2)};
    w8(0x690, 0x26);
    send(13);
    check_once(k_want, 201, 50 * MS, "WWLAN INT test");
    w8(0x690, 0);
}

void EvtQIntTest(void)
{
    static const uint8_t k_want[12] = {[FE(2)] = BIT(2) | BIT(3)};
    port2_setup();
    w8(0x5DD, 1);
    w8(0x5DE, 1);
    w8(0x5CF, (uint8_t)((r8(0x5CF) & 0x1Fu) | (2u << 5)));
    send(1);
    w8(0x4BF, 0x60);
    set8(0x41F, BIT(2));
    check_once(k_want, 201, 32 * MS, "EvtQ INT test");
    w8(0x551, 0x10);
    w8(0x5D4, 0x10);
}

void FTMIntTest(void)
{
    static const uint8_t k_req[12] = {[FE(0)] = BIT(4) | BIT(6)};
    static const uint8_t k_ftm[12] = {[FE(0)] = BIT(4)};
    w8(0x7CC, 11);
    send(16);
    uint32_t polls = 0;
    check(k_req, &polls, 201, 32 * MS, "FTMREQ INT test");
    send(17);
    check(k_ftm, &polls, 201, 32 * MS, "FTM INT test");
    w8(0x7CC, 0);
    set8(0x553, BIT(0));
    w8(0x568, 0);
    w8(0x569, 0x10);
    clr8(0x54A, BIT(0));
    w8(0x548, 0);
    w8(0x549, 8);
    DelayUs(3 * MS);
    line((SysMibTest.FE[0] & BIT(7)) != 0, "P0 PTSF INT test");
    ClrISRBitMap();
}

void P2PIntTest(void)
{
    static const uint8_t k_want[12] = {[FT(2)] = BIT(0) | BIT(1)};
    static const uint8_t k_noa[6] = {0x40, 0, 0x80, 0, 0x10, 0};
    for (unsigned i = 0; i < 6; ++i) {
        w8((uint16_t)(0x5E0 + 2 * i), 0);
        w8((uint16_t)(0x5E1 + 2 * i), k_noa[i]);
    }
    w8(0x5EC, 1);
    set8(0x553, BIT(4) | BIT(1));
    w8(0x551, 0x18);
    w8(0x51D, 3);
    set8(0x527, 0x22);
    DelayUs(21 * MS);
    uint32_t polls = 0;
    const int arrived = await(k_want, &polls, 201, 32 * MS);
    PrintISRBitMap();
    ClrISRBitMap();
    const uint32_t off = SysMibTest.tsf[6] / 1024u, on = SysMibTest.tsf[7] / 1024u;
    FWDBG_PRINT("\rTSF on P2POff: %x ms\n", (unsigned)off);
    FWDBG_PRINT("\rTSF on P2POn: %x ms\n", (unsigned)on);
    line(arrived && off == 4u && on == 17u, "P2P INT test");
    w8(0x551, 0x10);
    w8(0x527, 0);
}

void HwRptTest(void)
{
    static const uint8_t k_want[12] = {[FW(1)] = 0xFF, [FW(2)] = BIT(0) | BIT(1)};
    SysMibTest.event_count = 0;
    set8(0x286, BIT(2));
    RXFF0_BNDY = wlan_reg_read16(WLAN_MAC(0x116));
    mbssid_beacons();
    set8(0x422, BIT(6));
    set8(0x454, 0x48);
    w8(0x424, 0x60);
    w8(0x457, 0x60);
    set8(0x101, BIT(0));
    w8(0x55A, 5);
    set8(0x4FE, BIT(1));
    send(11);
    for (uint32_t j = 0; j < 8; ++j) wlan_reg_write8(IT_RPT + 0x83u + 16u * j, 0x80);
    SysMibTest.mode = 7;
    uint32_t polls = 0;
    (void)await(k_want, &polls, 193, 32 * MS);
    DelayUs(21 * MS);
    SysMibTest.mode = 8;
    w8(0x550, 0x10);
    for (uint32_t j = 0; j < 8; ++j) {
        FWDBG_PRINT("\rMBSSID %x:\n", (unsigned)j);
        FWDBG_PRINT("\r     BcnTxOk = %x!\n", (unsigned)wlan_reg_read8(IT_RPT + 0x86u + 16u * j));
        FWDBG_PRINT("\r     BcnTxFail = %x!\n", (unsigned)wlan_reg_read8(IT_RPT + 0x87u + 16u * j));
    }
    ClrISRBitMap();

    set8(0x421, BIT(7));
    ClearRxFifo();
    const uint8_t ccx0 = r8(0x47E);
    for (unsigned k = 0; k < 8; ++k) send(10);
    if ((uint8_t)(r8(0x47E) - ccx0) == 8u)
        FWDBG_PRINT("\rCcxRpt int test OK!\n");
    else
        FWDBG_PRINT("\rCcxRpt test FAIL!\n");

    TxrptReset(1);
    clr8(0x422, BIT(3));
    ClearRxFifo();
    for (unsigned k = 0; k < 16; ++k) send_marked(15, 15);
    if (wlan_reg_read8(IT_RPT + 0x116u) == 16u && wlan_reg_read8(IT_RPT + 0x11Au) == 16u)
        FWDBG_PRINT("\rTxRpt test OK!\n");
    else
        FWDBG_PRINT("\rTxRpt test FAIL!\n");

    TxrptReset(0);
    set8(0x422, BIT(3));
    ClearRxFifo();
    wlan_reg_write8(IT_RPT + 0x101u, 0xB0);
    ClrISRBitMap();
    for (unsigned k = 0; k < 17; ++k) send(14);
    const uint8_t r102 = wlan_reg_read8(IT_RPT + 0x102u);
    if ((SysMibTest.FW[3] & BIT(5)) && (r102 & BIT(7)) && !(r102 & BIT(6)))
        FWDBG_PRINT("\rTryDone INT test OK!\n");
    else
        FWDBG_PRINT("\rTryDone INT test FAIL!\n");

    TxrptReset(0);
    wlan_reg_write8(IT_RPT + 0x101u, 0);
    clr8(0x422, BIT(3));
    ClearRxFifo();
    ClrISRBitMap();
    FWDBG_PRINT("\rwaiting for TXRPT_CNT_FULL INT test......\n");
    PrepareIntPkt(5); /* the same frame each time: built once */
    for (uint32_t pass = 0; pass < 258u; ++pass) {
        for (unsigned k = 0; k < 255u; ++k) {
            if (!FwlbkMcuPollMgq_5934D_PTR()) w8(0x700, 15);
            ClearRxFifo();
        }
        w8(0xFF, (uint8_t)pass);
    }
    line((SysMibTest.FW[3] & BIT(4)) != 0, "TXRPT_CNT_FULL INT test");
}

void PTCLErrTest(void)
{
    static const uint8_t k_want[12] = {[FW(0)] = BIT(2)};
    send_marked(10, 13);
    FwlbkLLTWrite_5934D_PTR(0x60, 0xFF);
    check_once(k_want, 201, 50 * MS, "PTCLErr INT test");
    FwIntInit();
}

/* ---- the register backup engine ------------------------------------------------------------ */

/* The registers under test and how the engine's list covers them: kind 0 a byte, 1 a halfword,
 * 2 a word with its byte mask (the list's word entries take a second word for the mask). */
typedef struct {
    uint16_t reg;
    uint8_t kind;
    uint8_t mask;
} HioeReg;
static const HioeReg k_hioe[11] = {
    {0x0050, 2, 0xF}, {0x01C0, 2, 0xF}, {0x021C, 2, 5},   {0x0483, 0, 1},
    {0x1480, 2, 10},  {0x0540, 1, 3},   {0x0610, 2, 7},   {0x0700, 2, 13},
    {0x1A20, 2, 0xF}, {0x1800, 2, 0xF}, {0x1804, 2, 0xF}, /* 0x1800: two words */
};
/* byte lane n of a word gets byte n of the pattern */
static const uint8_t k_pat_a[4] = {0x55, 0xAA, 0x55, 0xAA};
static const uint8_t k_pat_b[4] = {0xAA, 0x55, 0xAA, 0x55};

static uint32_t hioe_list(void)
{
    uint32_t w = 0;
    for (unsigned e = 0; e < 11; ++e) {
        const HioeReg* h = &k_hioe[e];
        uint32_t d = (uint32_t)h->reg * 4u + h->kind;
        if (h->kind == 0) d |= 0xFFu << 24;
        wlan_reg_write32(IT_RETENTION + 4u * w++, d);
        if (h->kind == 2) wlan_reg_write32(IT_RETENTION + 4u * w++, (uint32_t)h->mask << 16);
    }
    return w;
}

static void hioe_fill(const uint8_t pattern[4])
{
    for (unsigned e = 0; e < 11; ++e)
        for (unsigned b = 0; b < 4; ++b)
            if (k_hioe[e].mask & (1u << b))
                w8((uint16_t)(k_hioe[e].reg + b), pattern[(k_hioe[e].reg + b) & 3u]);
}

static void hioe_entries(uint32_t words)
{
    for (uint32_t w = 0; w < words; ++w)
        FWDBG_PRINT("\rentry[%d]=0x%08X \n", (int)w,
                    (unsigned)wlan_reg_read32(IT_RETENTION + 4u * w));
}

static int hioe_idle(void)
{
    return wlan_reg_poll(WLAN_MAC(0x1B3), 1, 0x80, 0, 2001, 50);
}

static int hioe_done(void)
{
    static const uint8_t k_want[12] = {[FE(2)] = BIT(6)};
    uint32_t polls = 0;
    const int ok = await(k_want, &polls, 2001, 50);
    ClrISRBitMap();
    return ok;
}

void HIOEIntTest(void)
{
    for (uint32_t i = 0; i < 720u; i += 4u) wlan_reg_write32(IT_RETENTION + i, 0);
    hioe_fill(k_pat_a);
    const uint32_t words = hioe_list();
    FWDBG_PRINT("\rdump retention ram before backup\n");
    hioe_entries(words);
    int err = 0;
    w8(0x1B0, 0);
    w8(0x1B1, (uint8_t)(words - 1u));
    ClrISRBitMap();
    if (!hioe_idle()) {
        err = 1;
    } else {
        w8(0x1B2, 1);
        if (!hioe_idle())
            err = 1;
        else if (!hioe_done())
            err = 2;
    }
    if (err == 1) FWDBG_PRINT("\rHIOE backup HIOE not IDLE!\n");
    if (err == 2) FWDBG_PRINT("\rHIOE backup INT test FAIL!\n");
    if (err) return;
    FWDBG_PRINT("\rdump retention ram after backup\n");
    hioe_entries(words);
    hioe_fill(k_pat_b);
    DelayUs(5 * MS);
    if (!hioe_idle()) {
        err = 3;
    } else {
        w8(0x1B2, 2);
        if (!hioe_idle())
            err = 3;
        else if (!hioe_done())
            err = 4;
    }
    if (err == 3) FWDBG_PRINT("\rHIOE restore HIOE not IDLE!\n");
    if (err == 4) FWDBG_PRINT("\rHIOE restore INT test FAIL!\n");
    if (err) return;
    FWDBG_PRINT("\rdump retention ram after restore\n");
    hioe_entries(words);
    for (unsigned e = 0; e < 11; ++e) {
        for (unsigned b = 0; b < 4; ++b) {
            if (!(k_hioe[e].mask & (1u << b))) continue;
            if (r8((uint16_t)(k_hioe[e].reg + b)) == k_pat_a[(k_hioe[e].reg + b) & 3u]) continue;
            const unsigned entry = e < 10 ? e + 1u : 10u; /* 0x1804 is 0x1800's second word */
            FWDBG_PRINT("\rHIOE backup/restore test FAIL! ErrFlg=%d\n", (int)(entry + 4u));
            return;
        }
    }
    FWDBG_PRINT("\rHIOE INT test OK!\n");
}

/* ---- the tests outside the automatic sequence ---------------------------------------------- */

void BurstC2HPktTest(void)
{
    ClearRxFifo();
    clr8(0x286, BIT(2));
    C2H_EVT_HDR record;
    memset(&record, 0, sizeof record);
    uint8_t* p = (uint8_t*)&record;
    p[1] = 0x33;
    p[2] = 0x1F;
    if (sizeof record > 34) p[34] = 0x20;
    for (uint32_t pass = 0; pass < 64u; ++pass) {
        for (unsigned k = 0; k < 255u; ++k) {
            IssueC2HPKT_Ptr(&record);
            if (r8(0x1C0) & BIT(7)) {
                FWDBG_PRINT("\rBurst C2HPkt test FAIL!\n");
                w8(0xFF, 0);
                return;
            }
        }
        w8(0xFF, (uint8_t)pass);
    }
    w8(0xFF, 0);
    FWDBG_PRINT("\rBurst C2HPkt test OK!\n");
}

void ParseRsvdPageTest(void)
{
    const uint32_t at = 0x40090028u + 128u * r8(0x209);
    for (uint32_t i = 0; i < 56u; ++i) wlan_reg_write8(at + i, (uint8_t)i);
    const int ok = wlan_reg_read16(WLAN_MAC(0xFE)) == 0x5544u &&
                   wlan_reg_read16(WLAN_MAC(0x98)) == 0x2211u && r8(0x704) == 'R' &&
                   wlan_reg_read16(WLAN_MAC(0x70C)) == 136u;
    line(ok, "ParseRsvdPage test");
}

void PtclRlsMacidTest(void)
{
    set8(0x4D4, BIT(0));
    w8(0x247C, 0);
    send(15);
    w8(0x41F, 0x20);
    w8(0x2444, 0x80);
    line((SysMibTest.FE[1] & BIT(1)) != 0, "PtclRlsMacid INT test");
    ClrISRBitMap();
}

void BcnDmaErrTest(void)
{
    static const uint8_t k_want[12] = {[FW(3)] = BIT(7)};
    SysMibTest.mode = 6;
    SysMibTest.event_count = 0;
    clr8(0x101, BIT(0));
    mbssid_beacons();
    uint32_t polls = 0;
    int ok = await(k_want, &polls, 201, 50 * MS);
    while (ok && SysMibTest.event_count < 8u && polls < 201u) {
        ++polls;
        DelayUs(50 * MS);
    }
    ok = ok && SysMibTest.event_count >= 8u;
    PrintISRBitMap();
    ClrISRBitMap();
    FWDBG_PRINT("\rMbssidCnt = %x!\n", (unsigned)SysMibTest.event_count);
    line(ok, "BcnDmaErr int test");
    SysMibTest.mode = 8;
    w8(0x550, 0x10);
}

void FLCIntTest(void)
{
    static const uint8_t k_to[12] = {[FE(0)] = BIT(1)};
    static const uint8_t k_thrd[12] = {[FE(0)] = BIT(0)};
    w8(0x6AE, 1);
    w8(0x6AD, 0x10);
    w8(0x6AF, 0xA0);
    for (unsigned k = 0; k < 15; ++k) {
        if (!send(8)) {
            RegDump();
            return;
        }
    }
    DelayUs(1000 * MS);
    check_once(k_to, 186, 32 * MS, "FLC TO INT test");
    for (unsigned k = 0; k < 16; ++k) {
        if (!send(8)) {
            RegDump();
            return;
        }
    }
    DelayUs(1000 * MS);
    check_once(k_thrd, 185, 32 * MS, "FLC THRD INT test");
}

void SoundIntTest(void)
{
    static const uint8_t k_want[12] = {[FW(3)] = BIT(6)};
    set8(0x42F, BIT(4));
    send(18);
    DelayUs(50 * MS);
    check_once(k_want, 201, 32 * MS, "Sound INT test");
    clr8(0x42F, BIT(4));
}

void H2CPktIntTest(void)
{
    static const uint8_t k_ok[12] = {[FE(3)] = BIT(7)};
    static const uint8_t k_full[12] = {[FE(3)] = BIT(6)};
    w8(0x244, 0);
    w8(0x245, 0xA0);
    w8(0x248, 0);
    w8(0x249, 0xA1);
    set8(0x254, BIT(2));
    w8(0x24C, 0);
    w8(0x24D, 0xA0);
    FWDBG_PRINT("\rPls open TestProgram and tx H2C packet once...\n");
    if (!check_once(k_ok, INTTEST_OPERATOR_POLLS, 32 * MS, "H2C Pkt OK INT test")) return;
    set8(0x254, BIT(2));
    FWDBG_PRINT("\rPls tx H2C packet 9 times...\n");
    check_once(k_full, INTTEST_OPERATOR_POLLS, 32 * MS, "H2C Pkt full INT test");
}

/* ---- the entries ---------------------------------------------------------------------------- */

void FwIntTest(void)
{
    WWLANTest();
    PktIntTest();
    P0TxBcnTest();
    P1TxBcnTest();
    P2TxBcnTest();
    MbssidIntTest();
    BcnErlyAdjTest();
    CTWIntTest();
    TSFToggleTest();
    CPWMTest();
    TimerTest();
    H2CCmdTest();
    C2HFetchOkTest();
    BcnEarlyAggTest();
    HRCVIntTest();
    EvtQIntTest();
    FTMIntTest();
    P2PIntTest();
    HwRptTest();
    PTCLErrTest();
    HIOEIntTest();
}

void FwIntTestExt(char** words)
{
    const char* w = words && words[0] ? words[0] : "";
    if (strcmp(w, "init") == 0) {
        FWDBG_PRINT("\rInit before FW INT test \n");
        FwIntInit();
        return;
    }
    static const struct {
        const char* word;
        const char* start;
        void (*run)(void);
    } k_words[] = {
        {"loopback", "\rPacket loopback INT test start\n", PktIntTest},
        {"auto", "\rAuto INT test start\n", FwIntTest},
        {"cpwm", "\rCPWM INT test start\n", CPWMTest},
        {"rpwm", "\rRPWM INT test start\n", RPWMTest},
        {"gtimer", "\rGTimer INT test start\n", TimerTest},
        {"bcn", "\rBcn related INT test start\n", NULL},
        {"p2p", "\rP2P related INT test start\n", P2PIntTest},
        {"tsf", "\rTSF toggle INT test start\n", TSFToggleTest},
        {"hwrpt", "\rhwrpt related INT test start\n", HwRptTest},
        {"flc", "\rflc related INT test start\n", FLCIntTest},
        {"sound", "\rsound done INT test start\n", SoundIntTest},
        {"h2cpkt", "\rh2c pkt INT test start\n", H2CPktIntTest},
        {"atim", "\rATIM INT test start\n", ATIMIntTest},
        {"hioe", "\rHIOE INT test start\n", HIOEIntTest},
    };
    for (unsigned i = 0; i < sizeof k_words / sizeof k_words[0]; ++i) {
        if (strcmp(w, k_words[i].word) != 0) continue;
        FWDBG_PRINT("%s", k_words[i].start);
        FwIntInit();
        if (k_words[i].run) {
            k_words[i].run();
        } else {
            P0TxBcnTest();
            P1TxBcnTest();
            P2TxBcnTest();
            MbssidIntTest();
            BcnErlyAdjTest();
            CTWIntTest();
        }
        return;
    }
}
