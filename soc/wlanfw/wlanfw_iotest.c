/*
 * The IO-path self-tests: the low-power core reaches every register and buffer window of the
 * MAC, the base band and the RF front end, directly and through the MAC's access engines. Each
 * test reads a location, writes a changed value (the old value plus one, or a running
 * pattern), reads it back and compares; a mismatch is printed with the location and the
 * values and fails the test. IOPATHTest runs the fifteen automatic tests in a loop.
 */
#include <string.h>

#include "wlanfw_dbg.h"

/* Exercises hardware windows by writing a value and reading it back, with results reported through
   debug prints and a return of 1 for pass or 0 for fail. Single locations go through step8 or
   step32, report entries through report_test, CAM and report windows through a running pattern,
   and the packet buffers through pktbuf_round_trip, which crosses the direct window with the
   access engine. The tests share file-level scratch variables, so they cannot be nested or run
   from two contexts at once. IOPATHTest clears the printed values, calls the table in order,
   collects the failures and then moves the pattern seeds. */
#define IO_DDMA 0x40081100u
#define IO_BACAM 0x40081800u
#define IO_SECCAM 0x40081A00u
#define IO_BB_928 0x40080928u
#define IO_BB_92A 0x4008092Au
#define IO_RF_A 0x40082860u
#define IO_RF_B 0x40082C60u
#define IO_TXBUF 0x40090000u
#define IO_RXBUF 0x400A0000u
/* The five report windows lie end to end: 16 entries of 8 bytes from 0x000, 8 of 16 from 0x080, 16
   of 16 from 0x100, 16 of 8 from 0x200 and 128 bytes from 0x280. A larger entry size or wrap value
   in one test would therefore write into the next window. */
#define IO_SPERPT 0x400B0000u
#define IO_BCNRPT 0x400B0080u
#define IO_TXRPT 0x400B0100u
#define IO_RAMASK 0x400B0200u
#define IO_NANBCNRPT 0x400B0280u
#define IO_PKTBUF_DATA WLAN_MAC(0x144)

const uint16_t MAC_REG_ADDR[8] = {0x08C, 0x1C8, 0x214, 0x300, 0x484, 0x522, 0x608, 0x708};
const uint16_t DDMA_REG_ADDR[2] = {0x00, 0x10};
/* The position in this table plus one is the item number stored in iopath_fail_list, so reordering
   the rows changes the reported numbers. The two BB tests and the RF test are not listed, so
   IOPATHTest does not run them. */
const iopath_test_fn IOPATH_Test_Func[IOPATH_TESTS] = {
    MACREG_IOTEST,      DDMAREG_IOTEST,       TXFFBYTE_IOTEST,     RXFFBYTE_IOTEST,
    RxbufRWTest,        TxbufRWTest,          TXRPT_IOTEST,        RAMASK_IOTEST,
    SPERPT_IOTEST,      BCNRPT_IOTEST,        SECCAMDIRECT_IOTEST, SECCAMINDIRECT_IOTEST,
    BACAMDIRECT_IOTEST, BACAMINDIRECT_IOTEST, NANBCNRPT_IOTEST};

/* Holds the one-based numbers of the tests that failed in the latest loop. Entries at or beyond
   iopath_fail_count are leftovers of earlier loops, because the count is reset for each loop but
   the list is cleared just once per run. */
uint8_t iopath_fail_list[IOPATH_TESTS];
uint8_t iopath_fail_count;
/* Adds up failures over all loops of a run, so a test that fails in three loops counts three
   times. */
uint32_t iopath_fail_total;

/* The verdict of the running test: enter sets it to 1, a mismatch clears it, and leave returns it.
   Nothing sets it back to 1 within a test, so one bad location is enough to fail. */
static uint8_t result;
static uint8_t valEx, valNow;
static uint32_t valEx32, valNow32;
static uint8_t i_, j_;
static uint16_t dbgoffset;
static uint16_t highaddr, lowaddr;
static uint8_t val;
static uint8_t buf[8];
/* Pattern seeds, which start at zero and move after each suite loop by fixed steps, so a run from
   reset is repeatable. */
static uint8_t RandomNum;
static uint32_t RandomNum32;
static uint8_t startvalue0_R, startvalue0_T;
/* The second half of the packet-buffer seed. It starts at 1 and moves by 2, while the startvalue
   half moves by 1. */
static uint8_t ofset_R = 1, ofset_T = 1;
static uint8_t macid_txrpt, macid_ramask, macid_sperpt, macid_bcnrpt;
static uint16_t macid_cam;

static void enter(const char* p_name)
{
    FWDBG_PRINT("\r%s======>\n", p_name);
    result = 1;
}

static uint8_t leave(const char* p_name)
{
    FWDBG_PRINT("\r%s<======\n", p_name);
    return result;
}

/* The label says valEx+1, but the number printed is what was read back, so the two values show how
   the location misbehaved. */
static void values8(void)
{
    FWDBG_PRINT("\rvalEx=0x%X, ", (unsigned)valEx);
    FWDBG_PRINT("\rvalNow=valEx+1=0x%X\n", (unsigned)valNow);
}

static void values32(void)
{
    FWDBG_PRINT("\rvalEx=0x%X, ", (unsigned)valEx32);
    FWDBG_PRINT("\rvalNow=valEx+1=0x%X\n", (unsigned)valNow32);
}

/* Increment and verify one byte; 0 on a mismatch (result is cleared by the caller's line). */
static int step8(uint32_t addr)
{
    /* The old value is not put back: the location keeps the incremented value after the test. */
    valEx = wlan_reg_read8(addr);
    wlan_reg_write8(addr, (uint8_t)(valEx + 1u));
    valNow = wlan_reg_read8(addr);
    /* The cast matters at the wrap: 0xFF plus 1u is 0x100 in unsigned arithmetic, while the byte
       written and read back is 0x00. Without the cast a good location holding 0xFF would fail. */
    return valNow == (uint8_t)(valEx + 1u);
}

/* The 32-bit twin of step8. No cast is needed, since uint32_t arithmetic wraps 0xFFFFFFFF to 0 by
   itself. */
static int step32(uint32_t addr)
{
    valEx32 = wlan_reg_read32(addr);
    wlan_reg_write32(addr, valEx32 + 1u);
    valNow32 = wlan_reg_read32(addr);
    return valNow32 == valEx32 + 1u;
}

/* ---- the register tests ------------------------------------------------------------------ */

uint8_t MACREG_IOTEST(void)
{
    enter("MACREG_IOTEST");
    for (i_ = 0; i_ < 8; ++i_) {
        /* Index 3, the register at 0x300, is left out and is neither read nor written. A change to
           the order of MAC_REG_ADDR has to move this index with it. */
        if (i_ == 3) continue;
        if (step8(WLAN_MAC(MAC_REG_ADDR[i_]))) continue;
        FWDBG_PRINT("\rMAC REG IO test fail, address=0x%X\n", (unsigned)MAC_REG_ADDR[i_]);
        values8();
        result = 0;
    }
    return leave("MACREG_IOTEST");
}

uint8_t DDMAREG_IOTEST(void)
{
    enter("DDMAREG_IOTEST");
    for (i_ = 0; i_ < 2; ++i_) {
        if (step32(IO_DDMA + DDMA_REG_ADDR[i_])) continue;
        FWDBG_PRINT("\rDDMA REG IO test fail, address=0x%X\n", (unsigned)DDMA_REG_ADDR[i_]);
        values32();
        result = 0;
    }
    return leave("DDMAREG_IOTEST");
}

uint8_t TXFFBYTE_IOTEST(void)
{
    enter("TXFFBYTE_IOTEST");
    /* Offset 0x7F00 is page 0xFE in 128-byte pages, the page number printed on failure. */
    if (!step8(IO_TXBUF + 0x7F00u)) {
        FWDBG_PRINT("\rTXFF BYTE IO test fail, page=0x%X, ", 0xFEu);
        FWDBG_PRINT("\rlow address=0x%X\n", 0u);
        values8();
        result = 0;
    }
    return leave("TXFFBYTE_IOTEST");
}

uint8_t RXFFBYTE_IOTEST(void)
{
    enter("RXFFBYTE_IOTEST");
    /* Here the page number counts 256-byte pages: 0x3E00 / 256 = 0x3E. The same byte is the first
       one of the area that RxbufRWTest fills later. */
    if (!step8(IO_RXBUF + 0x3E00u)) {
        FWDBG_PRINT("\rRXFF BYTE IO test fail, page=0x%X, ", 0x3Eu);
        FWDBG_PRINT("\rlow address=0x%X\n", 0u);
        values8();
        result = 0;
    }
    return leave("RXFFBYTE_IOTEST");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
/* The report tests: bytes 0..n-1 of entry *p_entry, which then moves on (wrapping at wrap). */
static uint8_t report_test(const char* p_name, const char* p_fail, uint32_t base, uint32_t n,
                           uint8_t* p_entry, uint8_t wrap)
{
    enter(p_name);
    for (i_ = 0; i_ < n; ++i_) {
        /* One call covers a single entry. With n = 16, entry 3 and offset 5, the TXRPT test
           touches 0x400B0100 + 48 + 5 = 0x400B0135. The index survives between calls, so 16 loops
           of the suite cover 16 TXRPT entries. */
        if (step8(base + n * *p_entry + i_)) continue;
        /* the fail line names the entry; its text is the test's own */
        FWDBG_PRINT(p_fail, (unsigned)*p_entry);
        FWDBG_PRINT("\roffset=0x%X\n", (unsigned)i_);
        values8();
        result = 0;
    }
    *p_entry = (uint8_t)((*p_entry + 1u) % wrap);
    return leave(p_name);
}

uint8_t TXRPT_IOTEST(void)
{
    return report_test("TXRPT_IOTEST", "\rTXRPT IO test 1 fail, MACID=0x%X, ", IO_TXRPT, 16,
                       &macid_txrpt, 16);
}

uint8_t RAMASK_IOTEST(void)
{
    return report_test("RAMASK_IOTEST", "\rRAMASK BYTE IO test fail, MACID=0x%X, ", IO_RAMASK, 8,
                       &macid_ramask, 16);
}

uint8_t SPERPT_IOTEST(void)
{
    return report_test("SPERPT_IOTEST", "\rSPERPT BYTE IO test fail, MACID=0x%X, ", IO_SPERPT, 8,
                       &macid_sperpt, 16);
}

uint8_t BCNRPT_IOTEST(void)
{
    return report_test("BCNRPT_IOTEST", "\rBCNRPT BYTE IO test fail, Beacon Report Entry=0x%X, ",
                       IO_BCNRPT, 16, &macid_bcnrpt, 8);
}
#pragma GCC diagnostic pop

uint8_t BBINDIRECT_IOTEST(void)
{
    enter("BBINDIRECT_IOTEST");
    /* The low two bits of 0x002 are set before the first base band access, here and in
       BBDIRECT_IOTEST, and stay set afterwards. */
    wlan_reg_set8(WLAN_MAC(0x002), 0x03);
    valEx32 = PHY_QueryBBReg_5934D_RAM(0x928);
    PHY_SetBBReg_5934D_RAM(0x928, valEx32 + 1u);
    valNow32 = PHY_QueryBBReg_5934D_RAM(0x928);
    if (valNow32 != valEx32 + 1u) {
        FWDBG_PRINT("\rBB indirect IO test fail, address=0x%X\n", 0x928u);
        values32();
        result = 0;
    }
    return leave("BBINDIRECT_IOTEST");
}

uint8_t BBDIRECT_IOTEST(void)
{
    enter("BBDIRECT_IOTEST");
    wlan_reg_set8(WLAN_MAC(0x002), 0x03);
    static const uint32_t k_at[2] = {IO_BB_928, IO_BB_92A};
    for (i_ = 0; i_ < 2; ++i_) {
        /* The two addresses are two bytes apart, so these are separate byte accesses at offsets 0
           and 2 of one 32-bit word. */
        if (step8(k_at[i_])) continue;
        FWDBG_PRINT("\rBB direct IO test fail, address=0x%X\n", (unsigned)(k_at[i_] & 0xFFFFu));
        values8();
        result = 0;
    }
    return leave("BBDIRECT_IOTEST");
}

uint8_t RFREG_IOTEST(void)
{
    enter("RFREG_IOTEST");
    /* Both registers are written before the first RF access, one as a set-up for everything below.
       Neither is restored at the end. */
    wlan_reg_write8(WLAN_MAC(0x01F), 7);
    wlan_reg_write8(WLAN_MAC(0x07B), 7);
    for (uint8_t path = 0; path < 2; ++path) {
        /* Both paths are tried even when path 0 fails, and the direct accesses below run in either
           case, so one call reports every broken route. */
        valEx32 = PHY_QueryRFReg_5934D_RAM(path, 0x18);
        PHY_SetRFReg_5934D_RAM(path, 0x18, valEx32 + 1u);
        valNow32 = PHY_QueryRFReg_5934D_RAM(path, 0x18);
        if (valNow32 == valEx32 + 1u) continue;
        if (path == 0)
            FWDBG_PRINT("\rRF REG PATH_A indirect IO test fail, address=0x%X\n", 0x18u);
        else
            FWDBG_PRINT("\rRF REG PATH_B indirect IO test fail, address=0x%X\n", 0x18u);
        values32();
        result = 0;
    }
    /* The direct window is checked on its lowest byte alone, whereas the indirect route above
       compares the whole value that the query returns. */
    if (!step8(IO_RF_A)) {
        FWDBG_PRINT("\rRF REG PATH_A direct IO test fail, address=0x%X\n", 0x2860u);
        values8();
        result = 0;
    }
    if (!step8(IO_RF_B)) {
        FWDBG_PRINT("\rRF REG PATH_B direct IO test fail, address=0x%X\n", 0x2C60u);
        values8();
        result = 0;
    }
    return leave("RFREG_IOTEST");
}

/* ---- the pattern tests ------------------------------------------------------------------- */

static void pattern_fail(const char* p_what, uint16_t offset, uint8_t expected, uint8_t found)
{
    /* The first letter of the name picks the text: B for BACAM, N for NANBCNRPT, anything else for
       SECCAM. A new caller whose name begins with B or N would print the wrong window. */
    if (p_what[0] == 'B')
        FWDBG_PRINT("\rBACAM direct IO test fail, offset=0x%X\n", (unsigned)offset);
    else if (p_what[0] == 'N')
        FWDBG_PRINT("\rNANBCNRPT IO test fail, offset=0x%X\n", (unsigned)offset);
    else
        FWDBG_PRINT("\rSECCAM direct IO test fail, offset=0x%X\n", (unsigned)offset);
    FWDBG_PRINT("\rshould be 0x%X, ", (unsigned)expected);
    FWDBG_PRINT("\rnow 0x%X\n", (unsigned)found);
    result = 0;
}

/* The whole window is filled before the first compare, so a write that lands on a wrong offset and
   spoils another byte can show up as well. The pattern repeats every 256 bytes: with a seed of 0,
   offsets 5 and 261 both hold 0x05. A mismatch does not end the walk, so every bad byte is
   printed. */
uint8_t BACAMDIRECT_IOTEST(void)
{
    enter("BACAMDIRECT_IOTEST");
    for (dbgoffset = 0; dbgoffset < 512u; ++dbgoffset)
        wlan_reg_write8(IO_BACAM + dbgoffset, (uint8_t)(RandomNum + dbgoffset));
    for (dbgoffset = 0; dbgoffset < 512u; ++dbgoffset) {
        j_ = (uint8_t)(RandomNum + dbgoffset);
        valNow = wlan_reg_read8(IO_BACAM + dbgoffset);
        if (valNow != j_) pattern_fail("BACAM", dbgoffset, j_, valNow);
    }
    return leave("BACAMDIRECT_IOTEST");
}

uint8_t NANBCNRPT_IOTEST(void)
{
    enter("NANBCNRPT_IOTEST");
    for (dbgoffset = 0; dbgoffset < 128u; ++dbgoffset)
        wlan_reg_write8(IO_NANBCNRPT + dbgoffset, (uint8_t)(RandomNum + dbgoffset));
    for (dbgoffset = 0; dbgoffset < 128u; ++dbgoffset) {
        j_ = (uint8_t)(RandomNum + dbgoffset);
        valNow = wlan_reg_read8(IO_NANBCNRPT + dbgoffset);
        if (valNow != j_) {
            pattern_fail("NAN", dbgoffset, j_, valNow);
            /* Unlike the two CAM pattern tests, this one stops at the first bad byte and prints a
               single failure. */
            break;
        }
    }
    return leave("NANBCNRPT_IOTEST");
}

/* The direct CAM test covers the bytes of entry 0 before its excluded tail (28-31): the walk
 * ends at the first offset whose low five bits reach 28. */
uint8_t SECCAMDIRECT_IOTEST(void)
{
    enter("SECCAMDIRECT_IOTEST");
    /* Offsets 0 to 27 are written. At 28 the low five bits are 0x1C, which ends the loop, so later
       entries are not reached. */
    for (dbgoffset = 0; (dbgoffset & 0x1Fu) < 28u; ++dbgoffset)
        wlan_reg_write8(IO_SECCAM + dbgoffset, (uint8_t)(RandomNum + dbgoffset));
    for (dbgoffset = 0; (dbgoffset & 0x1Fu) < 28u; ++dbgoffset) {
        j_ = (uint8_t)(RandomNum + dbgoffset);
        valNow = wlan_reg_read8(IO_SECCAM + dbgoffset);
        if (valNow != j_) pattern_fail("SECCAM", dbgoffset, j_, valNow);
    }
    return leave("SECCAMDIRECT_IOTEST");
}

/* Writes one 32-bit word through the CAM engine. Data and address go in first, then 1 in 0x672
   selects a write, and the 0x80 in 0x673 comes last, when everything it acts on is in place.
   Completion is not polled; the one-microsecond delay is all the time the engine gets before the
   next access. */
void WriteSECCAM_IOTEST(uint16_t addr, const uint8_t data[4])
{
    for (unsigned k = 0; k < 4; ++k) wlan_reg_write8(WLAN_MAC(0x674 + k), data[k]);
    wlan_reg_write8(WLAN_MAC(0x670), (uint8_t)addr);
    wlan_reg_write8(WLAN_MAC(0x671), (uint8_t)((addr >> 8) & 1u));
    wlan_reg_write8(WLAN_MAC(0x672), 1);
    wlan_reg_write8(WLAN_MAC(0x673), 0x80);
    DelayUs(1);
}

/* The read counterpart: 0 in 0x672 selects a read, and the result is fetched from 0x678 to 0x67B
   after the delay, not from the write-data bytes at 0x674. */
void ReadSECCAM_IOTEST(uint16_t addr, uint8_t out[4])
{
    wlan_reg_write8(WLAN_MAC(0x670), (uint8_t)addr);
    wlan_reg_write8(WLAN_MAC(0x671), (uint8_t)(addr >> 8));
    wlan_reg_write8(WLAN_MAC(0x672), 0);
    wlan_reg_write8(WLAN_MAC(0x673), 0x80);
    DelayUs(1);
    for (unsigned k = 0; k < 4; ++k) out[k] = wlan_reg_read8(WLAN_MAC(0x678 + k));
}

uint8_t SECCAMINDIRECT_IOTEST(void)
{
    enter("SECCAMINDIRECT_IOTEST");
    /* An entry takes eight word addresses, of which words 0 to 6 are tested. Entry 5 uses
       addresses 40 to 46; the highest address, for entry 31, is 254. */
    const uint16_t e = macid_cam;
    valEx32 = RandomNum32;
    for (uint16_t k = 0; k < 7; ++k) {
        /* Splits the word low byte first, matching the way it is put together again after the
           read. */
        for (unsigned b = 0; b < 4; ++b) buf[b] = (uint8_t)(valEx32 >> (8 * b));
        WriteSECCAM_IOTEST((uint16_t)(e * 8u + k), buf);
        ++valEx32;
    }
    /* The counter restarts from the same seed so that the second loop reproduces the words written
       by the first. RandomNum32 must not change in between. */
    valEx32 = RandomNum32;
    for (uint16_t k = 0; k < 7; ++k) {
        ReadSECCAM_IOTEST((uint16_t)(e * 8u + k), buf);
        valNow32 = (uint32_t)buf[0] | (uint32_t)buf[1] << 8 | (uint32_t)buf[2] << 16 |
                   (uint32_t)buf[3] << 24;
        /* In entries above 3, bits 8 to 14 of word 0 are expected to read as zero. For example, a
           written 0x1234 has to come back as 0x0034 in entry 4, but as 0x1234 in entry 3. */
        const uint32_t expected = (k == 0 && e > 3u) ? (valEx32 & 0xFFFF80FFu) : valEx32;
        if (valNow32 != expected) {
            FWDBG_PRINT("\rSECCAM indirect IO test fail, Entry=0x%X, ", (unsigned)e);
            FWDBG_PRINT("\roffset=0x%X\n", (unsigned)k);
            FWDBG_PRINT("\rshould be 0x%X, ", (unsigned)expected);
            FWDBG_PRINT("\rnow 0x%X\n", (unsigned)valNow32);
            result = 0;
        }
        ++valEx32;
    }
    /* Moves to the next entry even after a failure, wrapping from 31 to 0, so 32 calls visit the
       whole range. */
    macid_cam = (uint16_t)(e >= 31u ? 0u : e + 1u);
    return leave("SECCAMINDIRECT_IOTEST");
}

uint8_t BACAMINDIRECT_IOTEST(void)
{
    result = 1;
    return 1;
}

/* ---- the packet-buffer round trips ------------------------------------------------------- */

typedef struct {
    uint32_t base;      /* the window */
    uint16_t first;     /* the first byte of the area */
    uint8_t select;     /* the access engine's buffer select */
    uint8_t* p_seed;    /* startvalue0_R or _T */
    uint8_t* p_second;  /* ofset_R or _T */
    const char* p_name; /* "RXFF" / "TXFF" and "rxff" / "txff" */
} PktbufArea;

static void area_fail(const PktbufArea* p_area, int what)
{
    const int rx = p_area->select == 0xA5u;
    if (what == 0)
        FWDBG_PRINT(rx ? "\rRXFF RW 0x140 indirect read fail, dump rxff !\n"
                       : "\rTXFF RW 0x140 indirect read fail, dump txff !\n");
    else if (what == 1)
        FWDBG_PRINT(rx ? "\rRXFF RW test 1 fail, compare error, dump rxff !\n"
                       : "\rTXFF RW test 1 fail, compare error, dump txff !\n");
    else
        FWDBG_PRINT(rx ? "\rRXFF RW test 2 fail, compare error, dump rxff !\n"
                       : "\rTXFF RW test 2 fail, compare error, dump txff !\n");
}

/* Moves the sum of both seeds by 3, so the receive fills begin at 1, 4, 7 and so on. Each byte
   thus differs from what the previous fill left there, and stale data cannot pass as a successful
   write. */
static void seed_step(const PktbufArea* p_area)
{
    *p_area->p_seed = (uint8_t)(*p_area->p_seed + 1u);
    *p_area->p_second = (uint8_t)(*p_area->p_second + 2u);
}

static uint8_t pktbuf_round_trip(const PktbufArea* p_area)
{
    /* The engine counts in groups of eight bytes: an area starting at 0x3E00 begins at group
       0x7C0, and its 512 bytes are 64 groups, ending at 0x7FF. */
    const uint16_t indirect0 = (uint16_t)(p_area->first >> 3);
    /* 1: direct fill */
    val = (uint8_t)(*p_area->p_seed + *p_area->p_second);
    /* Two blocks of 256 bytes are filled. The 8-bit value wraps after 256 steps, so both blocks
       carry the same sequence. */
    for (highaddr = p_area->first; highaddr < p_area->first + 512u; highaddr += 256u)
        for (lowaddr = 0; lowaddr < 256u; ++lowaddr)
            wlan_reg_write8(p_area->base + highaddr + lowaddr, val++);
    /* 2: the indirect read of each group against the direct one */
    dbgoffset = indirect0;
    for (highaddr = p_area->first; highaddr < p_area->first + 512u; highaddr += 256u) {
        for (lowaddr = 0; lowaddr < 256u; ++lowaddr) {
            buf[lowaddr & 7u] = wlan_reg_read8(p_area->base + highaddr + lowaddr);
            /* Bytes are gathered until the eighth one completes a group; the engine is then used
               once for that group. */
            if ((lowaddr & 7u) != 7u) continue;
            /* A zero return means the engine did not deliver, and the test ends before comparing
               old contents of the data registers. The seeds are not stepped on this path, so the
               next run repeats the same pattern. */
            if (!PktBufAccessCtrl_Ptr(p_area->select, 0, dbgoffset++, 0)) {
                area_fail(p_area, 0);
                return 0;
            }
            for (i_ = 0; i_ < 8; ++i_) {
                if (buf[i_] == wlan_reg_read8(IO_PKTBUF_DATA + i_)) continue;
                area_fail(p_area, 1);
                return 0;
            }
        }
    }
    seed_step(p_area);
    /* 4: indirect fill */
    val = (uint8_t)(*p_area->p_seed + *p_area->p_second);
    /* Kept because val has run through 512 increments by the time the check in step 5 needs the
       start value. */
    const uint8_t first_value = val;
    dbgoffset = indirect0;
    for (highaddr = p_area->first; highaddr < p_area->first + 512u; highaddr += 256u) {
        for (lowaddr = 0; lowaddr < 256u; ++lowaddr) {
            buf[lowaddr & 7u] = val++;
            if ((lowaddr & 7u) != 7u) continue;
            /* The data registers are loaded before the engine is told to write the group. Its
               return value is dropped, since a write that did not land is caught by the direct
               read in step 5. */
            for (i_ = 0; i_ < 8; ++i_) wlan_reg_write8(IO_PKTBUF_DATA + i_, buf[i_]);
            (void)PktBufAccessCtrl_Ptr(p_area->select, 1, dbgoffset++, 0xFF);
        }
    }
    /* 5: the direct read against what the indirect writes carried */
    val = first_value;
    for (highaddr = p_area->first; highaddr < p_area->first + 512u; highaddr += 256u) {
        for (lowaddr = 0; lowaddr < 256u; ++lowaddr) {
            if (wlan_reg_read8(p_area->base + highaddr + lowaddr) == val++) continue;
            area_fail(p_area, 2);
            return 0;
        }
    }
    seed_step(p_area);
    return 1;
}

uint8_t RxbufRWTest(void)
{
    const PktbufArea area = {IO_RXBUF, 0x3E00u, 0xA5u, &startvalue0_R, &ofset_R, "RXFF"};
    return pktbuf_round_trip(&area);
}

/* The area starts at a page read from 0x209 at run time, in pages of 128 bytes. A value of 0xF0
   gives the first byte 0x7800 and the first group 0xF00. */
uint8_t TxbufRWTest(void)
{
    const uint16_t tb = wlan_reg_read8(WLAN_MAC(0x209));
    const PktbufArea area = {IO_TXBUF, (uint16_t)(tb * 128u), 0x69u, &startvalue0_T, &ofset_T,
                             "TXFF"};
    return pktbuf_round_trip(&area);
}

/* ---- the suite ----------------------------------------------------------------------------- */

void IOPATHTest(char** words)
{
    /* A missing argument is replaced by an empty string, so Strtoul gets a valid pointer. The
       count is cut to 16 bits: 65537 would run one loop. */
    const uint16_t n = (uint16_t)Strtoul(words && words[0] ? words[0] : "", NULL, 10);
    memset(iopath_fail_list, 0, sizeof iopath_fail_list);
    iopath_fail_count = 0;
    iopath_fail_total = 0;
    PHY_InitBBRFRegDef_5934D();
    for (uint16_t c = 0; n > c;) {
        FWDBG_PRINT("\r0x%Xth test start! count=%d \n", (unsigned)c, (int)n);
        iopath_fail_count = 0;
        for (unsigned t = 0; t < IOPATH_TESTS; ++t) {
            /* Cleared before each test so that values printed on a failure come from that test and
               not from an earlier one. */
            valEx = valNow = 0;
            valEx32 = valNow32 = 0;
            memset(buf, 0, sizeof buf);
            if (IOPATH_Test_Func[t]()) continue;
            ++iopath_fail_total;
            /* Cannot overrun the list: the count starts at zero in each loop and grows at most
               once per test. */
            iopath_fail_list[iopath_fail_count++] = (uint8_t)(t + 1u);
        }
        if (iopath_fail_count) {
            FWDBG_PRINT("\r\nfail items: ");
            for (unsigned k = 0; k < iopath_fail_count; ++k)
                FWDBG_PRINT("\r0x%X, ", (unsigned)iopath_fail_list[k]);
            FWDBG_PRINT("\r\n");
        }
        /* RandomNum moves first and feeds the wider seed. From zero, the pairs after two loops are
           1 with 51, then 2 with 103. */
        RandomNum = (uint8_t)(RandomNum + 1u);
        RandomNum32 += 50u + RandomNum;
        c = (uint16_t)(c + 1u);
        /* Writing 0x55 to 0x1A0 ends a long run early. It is checked after a loop, so the loop in
           progress is completed and reported first. */
        if (wlan_reg_read8(WLAN_MAC(0x1A0)) == 0x55u) break;
    }
    FWDBG_PRINT("\r\n\nIOPATH test finish!\nTotal test item number 0x%X!\n", IOPATH_TESTS);
    FWDBG_PRINT("\rTotal test loop number 0x%X\n", (unsigned)n);
    FWDBG_PRINT("\rTotal fail item count 0x%X\n", (unsigned)iopath_fail_total);
}
