/*
 * The firmware's debug shell: the console command "FWDBG" and its four sub-commands (help;
 * MAC, base-band and RF registers; the TX and RX packet buffers; the per-station TX reports).
 * The platform's console reads the line, splits it into words and calls CmdFW with the words
 * after "FWDBG". A word the user left out matches no keyword.
 */
#include <string.h>

#include "wlanfw_dbg.h"

#define FWDBG_TXBUF 0x40090000u
#define FWDBG_RXBUF 0x400A0000u
#define FWDBG_TXRPT 0x400B0100u
#define FWDBG_BB_DIRECT 0x40082800u
#define FWDBG_RF_DIRECT 0x40083800u
#define FWDBG_PKTBUF_DATA WLAN_MAC(0x144)
#define FWDBG_SEL_TX 0x69u
#define FWDBG_SEL_RX 0xA5u

#define FWDBG_PARAM_ERR "\rparam ERR!!!!!!! \n"

FW_UART_LOG_BUF NormalFWdbgBuf;
FW_HISTORY_BUF NordbgHistoryBuf;
FW_UART_LOG_CTL NormalFWdbgCtl;
FW_UART_LOG_CTL* pNormalFWdbgCtl;

const FW_COMMAND_TABLE NormalFWCmdTable[4] = {
    {"?", 0, FwDbgCmdHelp, "\tHELP (?)   : Print this help messag\n"},
    {"REG", 4, CmdRegRW,
     "\tREG \n\t\tread byte/word/dword addr [-i]\n\t\twrite byte/word/dword addr data [-i]\n"
     "\t\tdump start_addr end_addr [-i]\n"},
    {"BUF", 4, CmdBufRW,
     "\tBUF \n\t\tbuf tx/rx dump page pgNum \n\t\tbuf tx/rx dump all \n\t\tbuf tx/rx write addr "
     "data \n"},
    {"TXRPT", 8, CmdTxrptRW, "\tTXRPT \n\t\ttxrpt dump macid midnum(hex) \n"},
};

__attribute__((section(".cmd.table.data"), used)) const FW_COMMAND_TABLE NormalFWdbgTable[1] = {
    {"FWDBG", 4, CmdFW, "\tFWDBG : \n\t\tNormal FW dbg cmd \n"},
};

/* ---- text routines ----------------------------------------------------------------------- */

uint8_t Isspace(char c)
{
    return (c >= 9 && c <= 13) || c == 32 ? 1u : 0u;
}

void StrUpr(char* p_text)
{
    for (; *p_text; ++p_text)
        if (*p_text >= 'a' && *p_text <= 'z') *p_text = (char)(*p_text - 'a' + 'A');
}

uint8_t prvStrCmp(const char* p_a, const char* p_b)
{
    return strcmp(p_a, p_b) == 0 ? 0u : 1u;
}

void CmdBufInitialize(uint8_t* p_buf, uint8_t n, uint8_t value)
{
    for (uint8_t i = 0; i < n; ++i) p_buf[i] = value;
}

static uint32_t digit_of(char c)
{
    if (c >= '0' && c <= '9') return (uint32_t)(c - '0');
    if (c >= 'a' && c <= 'z') return (uint32_t)(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return (uint32_t)(c - 'A' + 10);
    return 0xFFu;
}

uint32_t Strtoul(const char* p_text, char** pp_end, uint32_t base)
{
    const char* p = p_text;
    while (Isspace(*p)) ++p;
    if (*p == '+') ++p;
    const int hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 16) {
        if (hex_prefix) p += 2;
    } else if (base == 0) {
        if (hex_prefix) {
            base = 16;
            p += 2;
        } else {
            base = *p == '0' ? 8u : 10u;
        }
    }
    uint32_t value = 0;
    for (uint32_t d; (d = digit_of(*p)) < base; ++p) {
        const uint32_t scaled = value * base;
        if (scaled < value) return 0; /* overflow: no result, no end pointer */
        value = scaled + d;
    }
    if (pp_end) *pp_end = (char*)p;
    return value;
}

/* ---- the dispatcher ---------------------------------------------------------------------- */

static void clear_line(FW_UART_LOG_CTL* p_ctl)
{
    if (p_ctl->pTmpLogBuf) memset(p_ctl->pTmpLogBuf, 0, sizeof *p_ctl->pTmpLogBuf);
}

static void ctl_init(const FW_COMMAND_TABLE* p_table, uint32_t count)
{
    memset(&NormalFWdbgBuf, 0, sizeof NormalFWdbgBuf);
    pNormalFWdbgCtl = &NormalFWdbgCtl;
    NordbgHistoryBuf.historyNum = 0;
    NordbgHistoryBuf.wrPtr = 0;
    NordbgHistoryBuf.rdPtr = 0;
    NormalFWdbgCtl.ExecuteCmd = 0;
    NormalFWdbgCtl.ExecuteEsc = 1;
    NormalFWdbgCtl.pTmpLogBuf = &NormalFWdbgBuf;
    NormalFWdbgCtl.pTmpHistoryBuf = &NordbgHistoryBuf;
    NormalFWdbgCtl.pCmdTbl = p_table;
    NormalFWdbgCtl.CmdTblSz = count;
}

void NorFWdbgInit(void)
{
    ctl_init(NormalFWCmdTable, 4);
}

void NorFWdbgTblInit(const FW_COMMAND_TABLE* p_table, uint32_t count)
{
    ctl_init(p_table, count);
}

void CmdFW(uint16_t count, char** words)
{
    NormalFWdbgExecute(count, words, pNormalFWdbgCtl ? pNormalFWdbgCtl : &NormalFWdbgCtl);
}

void NormalFWdbgExecute(uint16_t count, char** words, FW_UART_LOG_CTL* p_ctl)
{
    if (count == 0 || !words || !words[0]) {
        clear_line(p_ctl);
        return;
    }
    char* name = words[0];
    for (char* c = name; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    for (uint32_t i = 0; p_ctl->pCmdTbl && i < p_ctl->CmdTblSz; ++i) {
        if (strcmp(name, p_ctl->pCmdTbl[i].cmd) != 0) continue;
        p_ctl->pCmdTbl[i].func((uint16_t)(count - 1), words + 1);
        /* the first four bytes of the name, as far as the word reaches */
        const size_t n = strlen(name) + 1;
        memset(name, 0, n < 4 ? n : 4);
        break;
    }
    clear_line(p_ctl);
}

/* Word i of count, or "" for a word the user left out. */
static const char* word(uint16_t count, char** words, uint16_t i)
{
    return i < count && words && words[i] ? words[i] : "";
}

static int is(uint16_t count, char** words, uint16_t i, const char* p_keyword)
{
    return strcmp(word(count, words, i), p_keyword) == 0;
}

static uint32_t number(uint16_t count, char** words, uint16_t i)
{
    return Strtoul(word(count, words, i), NULL, 16);
}

/* ---- help -------------------------------------------------------------------------------- */

void FwDbgCmdHelp(uint16_t count, char** words)
{
    (void)count;
    (void)words;
    FWDBG_PRINT("\r----------------- FW DBG CMD HELP ------------------\n");
    for (unsigned i = 0; i < 4; ++i)
        if (NormalFWCmdTable[i].msg) FWDBG_PRINT("\r%s\n", NormalFWCmdTable[i].msg);
    FWDBG_PRINT("\r----------------- FW DBG CMD END  ------------------\n");
}

/* ---- registers --------------------------------------------------------------------------- */

static uint8_t rf_path(uint16_t addr)
{
    return (uint8_t)((addr >> 10) & 1u);
}

static uint32_t rf_reg(uint16_t addr)
{
    return (uint32_t)((addr >> 2) & 0xFFu);
}

static int is_rf(uint16_t addr)
{
    return (addr >> 8) >= 0x38u && (addr >> 8) <= 0x3Fu;
}

static int is_bb(uint16_t addr)
{
    return (addr >> 8) >= 0x08u && (addr >> 8) <= 0x0Fu;
}

uint32_t RegCmdRead(uint16_t addr, uint8_t len, uint8_t indirect)
{
    if (is_rf(addr)) {
        if (indirect) return PHY_QueryRFReg_5934D_RAM(rf_path(addr), rf_reg(addr));
        return wlan_reg_read32(FWDBG_RF_DIRECT + 4u * (addr & 0xFFu));
    }
    if (is_bb(addr)) {
        if (indirect) return PHY_QueryBBReg_5934D_RAM(addr);
        return wlan_reg_read32(FWDBG_BB_DIRECT + addr);
    }
    switch (len) {
        case 1:
            return wlan_reg_read8(WLAN_MAC(addr));
        case 2:
            return wlan_reg_read16(WLAN_MAC(addr));
        case 4:
            return wlan_reg_read32(WLAN_MAC(addr));
        default:
            return 0;
    }
}

void RegCmdWrite(uint16_t addr, uint8_t len, uint8_t indirect, uint32_t data)
{
    if (is_rf(addr)) {
        if (indirect)
            PHY_SetRFReg_5934D_RAM(rf_path(addr), rf_reg(addr), data);
        else
            wlan_reg_write32(FWDBG_RF_DIRECT + 4u * (addr & 0xFFu), data);
        return;
    }
    if (is_bb(addr)) {
        if (indirect)
            PHY_SetBBReg_5934D_RAM(addr, data);
        else
            wlan_reg_write32(FWDBG_BB_DIRECT + addr, data);
        return;
    }
    switch (len) {
        case 1:
            wlan_reg_write8(WLAN_MAC(addr), (uint8_t)data);
            break;
        case 2:
            wlan_reg_write16(WLAN_MAC(addr), (uint16_t)data);
            break;
        case 4:
            wlan_reg_write32(WLAN_MAC(addr), data);
            break;
        default:
            break;
    }
}

void RegCmdDump(uint16_t start, uint16_t end, uint8_t indirect)
{
    if ((start & 3u) || (end & 3u)) {
        FWDBG_PRINT("\rstart/end addr should be 4-byte align!!!\n");
        return;
    }
    if (start >= end) {
        FWDBG_PRINT("\r\n");
        return;
    }
    for (uint16_t a = start; a < end; a = (uint16_t)(a + 4u)) {
        if ((a & 0xFu) == 0) {
            FWDBG_PRINT("\r\n");
            if ((a & 0xFFu) == 0) FWDBG_PRINT("\rpage %x :\n", (unsigned)(a >> 8));
        }
        FWDBG_PRINT("\r%08X ", (unsigned)RegCmdRead(a, 4, indirect));
    }
    FWDBG_PRINT("\r\n");
}

/* The length word of read and write: 0 when it is none of the three. */
static uint8_t length_of(const char* p_word)
{
    if (strcmp(p_word, "byte") == 0) return 1;
    if (strcmp(p_word, "word") == 0) return 2;
    if (strcmp(p_word, "dword") == 0) return 4;
    return 0;
}

void REG_CMD_Read(uint16_t count, char** words)
{
    const uint8_t len = length_of(word(count, words, 1));
    if (!len) {
        FWDBG_PRINT(FWDBG_PARAM_ERR);
        return;
    }
    FWDBG_PRINT("\rReg read ");
    const uint16_t addr = (uint16_t)number(count, words, 2);
    const uint8_t indirect = is(count, words, 3, "-i") ? 1u : 0u;
    FWDBG_PRINT("\r%08X\n", (unsigned)RegCmdRead(addr, len, indirect));
}

void REG_CMD_Write(uint16_t count, char** words)
{
    const uint8_t len = length_of(word(count, words, 1));
    if (!len) {
        FWDBG_PRINT(FWDBG_PARAM_ERR);
        return;
    }
    FWDBG_PRINT("\rReg write ");
    const uint16_t addr = (uint16_t)number(count, words, 2);
    const uint32_t data = number(count, words, 3);
    const uint8_t indirect = is(count, words, 4, "-i") ? 1u : 0u;
    RegCmdWrite(addr, len, indirect, data);
    FWDBG_PRINT("\r%x\n", (unsigned)RegCmdRead(addr, len, 0));
}

void REG_CMD_Dump(uint16_t count, char** words)
{
    FWDBG_PRINT("\rReg dump\n ");
    RegCmdDump((uint16_t)number(count, words, 1), (uint16_t)number(count, words, 2),
               is(count, words, 3, "-i") ? 1u : 0u);
}

void CmdRegRW(uint16_t count, char** words)
{
    if (is(count, words, 0, "read"))
        REG_CMD_Read(count, words);
    else if (is(count, words, 0, "write"))
        REG_CMD_Write(count, words);
    else if (is(count, words, 0, "dump"))
        REG_CMD_Dump(count, words);
}

/* ---- packet buffers ---------------------------------------------------------------------- */

static void dump_page(uint32_t base, int tx, uint8_t page)
{
    if (tx)
        FWDBG_PRINT("\rTXBUF page %x\n", (unsigned)page);
    else
        FWDBG_PRINT("\rRXBUF page %x\n", (unsigned)page);
    const uint32_t at = base + 256u * page;
    for (uint32_t i = 0; i < 256u; ++i) {
        if ((i & 0xFu) == 0) FWDBG_PRINT("\r\n");
        FWDBG_PRINT("\r%2x ", (unsigned)wlan_reg_read8(at + i));
    }
    FWDBG_PRINT("\r\n");
}

void NorDbgDumpPageTx(uint8_t page)
{
    dump_page(FWDBG_TXBUF, 1, page);
}

void NorDbgDumpPageRx(uint8_t page)
{
    dump_page(FWDBG_RXBUF, 0, page);
}

void NorDbgBuf(uint16_t count, char** words)
{
    const int tx = is(count, words, 0, "tx");
    if (!tx && !is(count, words, 0, "rx")) {
        FWDBG_PRINT(FWDBG_PARAM_ERR);
        return;
    }
    const uint32_t base = tx ? FWDBG_TXBUF : FWDBG_RXBUF;
    const uint8_t select = tx ? FWDBG_SEL_TX : FWDBG_SEL_RX;
    if (is(count, words, 1, "dump") && is(count, words, 2, "page")) {
        const uint8_t page = (uint8_t)number(count, words, 3);
        if (tx)
            NorDbgDumpPageTx(page);
        else
            NorDbgDumpPageRx(page);
    } else if (is(count, words, 1, "dump") && is(count, words, 2, "all")) {
        const unsigned pages = tx ? 128u : 64u;
        for (unsigned p = 0; p < pages; ++p) {
            if (tx)
                NorDbgDumpPageTx((uint8_t)p);
            else
                NorDbgDumpPageRx((uint8_t)p);
        }
    } else if (is(count, words, 1, "write")) {
        const uint16_t offset = (uint16_t)number(count, words, 2);
        const uint32_t data = number(count, words, 3);
        if (is(count, words, 4, "-i")) {
            wlan_reg_write32(FWDBG_PKTBUF_DATA, data);
            PktBufAccessCtrl_Ptr(select, 1, (uint16_t)(offset >> 3), 0xF);
        } else {
            wlan_reg_write32(base + offset, data);
        }
    } else if (is(count, words, 1, "read")) {
        const uint16_t offset = (uint16_t)number(count, words, 2);
        uint32_t value;
        if (is(count, words, 3, "-i")) {
            PktBufAccessCtrl_Ptr(select, 0, (uint16_t)(offset >> 3), 0);
            value = wlan_reg_read32(FWDBG_PKTBUF_DATA);
        } else {
            value = wlan_reg_read32(base + offset);
        }
        FWDBG_PRINT("\r0x%8x=0x%8x \n", (unsigned)offset, (unsigned)value);
    } else {
        FWDBG_PRINT(FWDBG_PARAM_ERR);
    }
}

void CmdBufRW(uint16_t count, char** words)
{
    NorDbgBuf(count, words);
}

/* ---- TX reports -------------------------------------------------------------------------- */

void NorDbgDumpTxrpt(uint8_t station)
{
    FWDBG_PRINT("\rdump macid %x txrpt\n", (unsigned)station);
    for (uint32_t i = 0; i < 16u; ++i)
        FWDBG_PRINT("\r%2x ", (unsigned)wlan_reg_read8(FWDBG_TXRPT + 16u * station + i));
    FWDBG_PRINT("\r\n");
}

void NorDbgTxrpt(uint16_t count, char** words)
{
    if (!is(count, words, 0, "dump") || !is(count, words, 1, "macid")) {
        FWDBG_PRINT(FWDBG_PARAM_ERR);
        return;
    }
    const uint8_t station = (uint8_t)number(count, words, 2);
    if (station > 15u) {
        FWDBG_PRINT("\rmacid ERR!!!!!!! \n");
        return;
    }
    NorDbgDumpTxrpt(station);
}

void CmdTxrptRW(uint16_t count, char** words)
{
    NorDbgTxrpt(count, words);
}
