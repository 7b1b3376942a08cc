/*
 * The firmware's debug shell and hardware self-tests: the console command "FWDBG"
 * (QNC5934D_RCU_Normal_Dbg), the interrupt self-tests (wlanfw_inttest), the IO-path self-tests
 * (wlanfw_iotest) and the security-engine self-tests (wlanfw_sectest); with the platform's
 * PHY register routines and the self-tests' state block that they call outside themselves.
 * Every line they print goes through DiagPrintf while bit 17 of ConfigDebug is set.
 */
#ifndef SOC_WLANFW_DBG_H
#define SOC_WLANFW_DBG_H

#include <stdint.h>

#include "wlanfw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The class bit of every line of the shell and the self-tests. */
#define FWDBG_ON() ((ConfigDebug[CONFIG_DEBUG_ERR] & DBG_CLASS_WLANFW_OFFLOAD) != 0)
#define FWDBG_PRINT(...)                         \
    do {                                         \
        if (FWDBG_ON()) DiagPrintf(__VA_ARGS__); \
    } while (0)

/* ---- outside: the PHY register routines (the platform's) ----------------------------------- */
uint32_t PHY_QueryBBReg_5934D_RAM(uint32_t reg);
void PHY_SetBBReg_5934D_RAM(uint32_t reg, uint32_t value);
uint32_t PHY_QueryRFReg_5934D_RAM(uint8_t path, uint32_t reg);
void PHY_SetRFReg_5934D_RAM(uint8_t path, uint32_t reg, uint32_t value);
/* The mask ROM's: every firmware interrupt masked, every status cleared. */
void ClrAllFWUsedIMR_5934D_ROM(void);
void ClrAllFWUsedISR_5934D_ROM(void);

/* ---- QNC5934D_RCU_Normal_Dbg: the debug shell ---------------------------------------------- */

typedef void (*fw_cmd_fn)(uint16_t count, char** words);
typedef struct {
    const char* cmd;
    uint8_t ArgvCnt;
    fw_cmd_fn func;
    const char* msg;
} FW_COMMAND_TABLE;

typedef struct {
    uint8_t BufCount;
    uint8_t UARTLogBuf[63];
} FW_UART_LOG_BUF;

typedef struct {
    uint8_t historyNum;
    uint8_t wrPtr;
    uint8_t rdPtr;
    uint8_t historyBuf[8][64];
} FW_HISTORY_BUF;

typedef struct {
    uint8_t NewIdx;
    uint8_t SeeIdx;
    uint8_t RevdNo;
    uint8_t EscSTS;
    uint8_t ExecuteCmd;
    uint8_t ExecuteEsc;
    uint8_t Resvd;
    FW_UART_LOG_BUF* pTmpLogBuf;
    FW_HISTORY_BUF* pTmpHistoryBuf;
    const FW_COMMAND_TABLE* pCmdTbl;
    uint32_t CmdTblSz;
} FW_UART_LOG_CTL;

extern FW_UART_LOG_BUF NormalFWdbgBuf;
extern FW_HISTORY_BUF NordbgHistoryBuf;
extern FW_UART_LOG_CTL NormalFWdbgCtl;
extern FW_UART_LOG_CTL* pNormalFWdbgCtl;
/* The console's entry (section ".cmd.table.data") and the sub-commands. */
extern const FW_COMMAND_TABLE NormalFWdbgTable[1];
extern const FW_COMMAND_TABLE NormalFWCmdTable[4];

void NorFWdbgInit(void);
void NorFWdbgTblInit(const FW_COMMAND_TABLE* p_table, uint32_t count);
void CmdFW(uint16_t count, char** words);
void NormalFWdbgExecute(uint16_t count, char** words, FW_UART_LOG_CTL* p_ctl);
void FwDbgCmdHelp(uint16_t count, char** words);
void CmdRegRW(uint16_t count, char** words);
void CmdBufRW(uint16_t count, char** words);
void CmdTxrptRW(uint16_t count, char** words);
uint32_t RegCmdRead(uint16_t addr, uint8_t len, uint8_t indirect);
void RegCmdWrite(uint16_t addr, uint8_t len, uint8_t indirect, uint32_t data);
void RegCmdDump(uint16_t start, uint16_t end, uint8_t indirect);
void REG_CMD_Read(uint16_t count, char** words);
void REG_CMD_Write(uint16_t count, char** words);
void REG_CMD_Dump(uint16_t count, char** words);
void NorDbgBuf(uint16_t count, char** words);
void NorDbgTxrpt(uint16_t count, char** words);
void NorDbgDumpPageTx(uint8_t page);
void NorDbgDumpPageRx(uint8_t page);
void NorDbgDumpTxrpt(uint8_t station);
uint32_t Strtoul(const char* p_text, char** pp_end, uint32_t base);
uint8_t Isspace(char c);
void StrUpr(char* p_text);
uint8_t prvStrCmp(const char* p_a, const char* p_b);
void CmdBufInitialize(uint8_t* p_buf, uint8_t n, uint8_t value);

/* ---- wlanfw_sectest: the security engine against known answers ----------------------------- */

void SecEngTest(char** words);
void HMACShalVerification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key,
                          uint16_t key_len, const uint8_t* p_expected);
void AESUnwrapVerification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key,
                           uint16_t key_len, const uint8_t* p_expected);
void AES128EncVerification(const uint8_t* p_key, uint16_t key_len, const uint8_t* p_in,
                           uint16_t in_len, const uint8_t* p_expected);
void AES128DecVerification(const uint8_t* p_key, uint16_t key_len, const uint8_t* p_in,
                           uint16_t in_len, const uint8_t* p_expected);
void HMACMD5Verification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key,
                         uint16_t key_len, const uint8_t* p_expected);
void TkipMicVerification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key,
                         uint16_t key_len, const uint8_t* p_expected);
void RC4Verification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key, uint16_t key_len,
                     const uint8_t* p_expected);
void GTK_802_11WVerification(const uint8_t* p_in, uint16_t in_len, const uint8_t* p_key,
                             uint16_t key_len, const uint8_t* p_expected);

extern uint8_t pframe_HMAC_SHA[128];
extern uint8_t kck_HMAC_SHA[16];
extern uint8_t hash_HMAC_SHA[20];
extern uint8_t key_data_AES_UNWRAP[32];
extern uint8_t kek_AES_UNWRAP[16];
extern uint8_t gtk_data_AES_UNWRAP[32];
extern uint8_t EncInitialKey[32];
extern uint8_t EncInputMessage[32];
extern uint8_t EncOutputMessage[32];
extern uint8_t DecInitialKey[32];
extern uint8_t DecInputMessage[32];
extern uint8_t DecOutputMessage[32];
extern uint8_t pframe_HMAC_MD5[50];
extern uint8_t kck_HMAC_MD5[16];
extern uint8_t MD5_MIC[16];
extern uint8_t message_tkip_mic[128];
extern uint8_t rx_mic_key_tkip_mic[8];
extern uint8_t result_tkip_mic[8];
extern uint8_t ek_RC4[32];
extern uint8_t gtk_RC4[32];
extern uint8_t hexdump_RC4[32];
extern uint8_t PlainText[40];
extern uint8_t iGTK[16];
extern uint8_t AesCmac[8];

/* ---- wlanfw_iotest: every register and buffer window, directly and indirectly --------------- */

typedef uint8_t (*iopath_test_fn)(void);
#define IOPATH_TESTS 15u
extern const iopath_test_fn IOPATH_Test_Func[IOPATH_TESTS];
extern const uint16_t MAC_REG_ADDR[8];
extern const uint16_t DDMA_REG_ADDR[2];

void IOPATHTest(char** words);
void WriteSECCAM_IOTEST(uint16_t addr, const uint8_t data[4]);
void ReadSECCAM_IOTEST(uint16_t addr, uint8_t out[4]);
uint8_t MACREG_IOTEST(void);
uint8_t DDMAREG_IOTEST(void);
uint8_t TXFFBYTE_IOTEST(void);
uint8_t RXFFBYTE_IOTEST(void);
uint8_t TXRPT_IOTEST(void);
uint8_t RAMASK_IOTEST(void);
uint8_t SPERPT_IOTEST(void);
uint8_t BCNRPT_IOTEST(void);
uint8_t NANBCNRPT_IOTEST(void);
uint8_t SECCAMDIRECT_IOTEST(void);
uint8_t SECCAMINDIRECT_IOTEST(void);
uint8_t BACAMDIRECT_IOTEST(void);
uint8_t BACAMINDIRECT_IOTEST(void);
uint8_t RxbufRWTest(void);
uint8_t TxbufRWTest(void);
uint8_t BBINDIRECT_IOTEST(void);
uint8_t BBDIRECT_IOTEST(void);
uint8_t RFREG_IOTEST(void);
/* The totals of the last IOPATHTest (the fail list of its last loop, its length). */
extern uint8_t iopath_fail_list[IOPATH_TESTS];
extern uint8_t iopath_fail_count;
extern uint32_t iopath_fail_total;

/* ---- wlanfw_inttest: the MAC's interrupt sources -------------------------------------------- */

/* The self-tests' state (outside: the platform gives the block). */
typedef struct {
    uint8_t fw_imr[4];
    uint8_t fe_imr[4];
    uint8_t ft_imr[4];
    uint8_t fw_isr[4];
    uint8_t fe_isr[4];
    uint8_t ft_isr[4];
    uint8_t FE[4]; /* the accumulated bitmap: FE0-FE3, FW0-FW3, FT0-FT3 */
    uint8_t FW[4];
    uint8_t FT[4];
    uint8_t mode; /* 4 MBSSID counting, 5 early-adjust capture, 6 beacon DMA errors, 7 report
                     toggling, 8 idle */
    uint8_t event_count;
    uint8_t capture_count;
    uint32_t tsf[8];
    uint32_t delta[2];
} SYS_MIB_TEST;
extern SYS_MIB_TEST SysMibTest;
/* The receive FIFO's boundary word (outside). */
extern uint16_t RXFF0_BNDY;

#define INTTEST_KINDS 19u
extern const char* const strType[13];
extern const uint8_t INTTEST_TXDESC[40];
extern const uint8_t MAC_HEADER[24];
extern const uint8_t A1[6];
extern const uint8_t BSSID[6];
extern const uint8_t MAGIC_HEAD[6];

void FwIntTestExt(char** words);
void FwIntTest(void);
void WLAN_INT_HDL_TEST(void* p_data);
void FT_INT_HDL_TEST(void* p_data);
void FwIntInit(void);
void ClrISRBitMap(void);
void PrintISRBitMap(void);
void ClearRxFifo(void);
void TxrptReset(uint8_t n);
uint8_t GetXorWithCRC(uint8_t a, uint8_t b);
uint8_t CAL_CRC5(const uint8_t* p_data, uint32_t length);
/* Builds frame kind in the TX buffer at 0x40093000; returns its length. */
uint16_t PrepareIntPkt(uint8_t kind);
void PktIntTest(void);
void P0TxBcnTest(void);
void P1TxBcnTest(void);
void P2TxBcnTest(void);
void MbssidIntTest(void);
void BcnErlyAdjTest(void);
void CTWIntTest(void);
void TSFToggleTest(void);
void RPWMTest(void);
void CPWMTest(void);
void TimerTest(void);
void H2CCmdTest(void);
void C2HFetchOkTest(void);
void BcnEarlyAggTest(void);
void ATIMIntTest(void);
void HRCVIntTest(void);
void WWLANTest(void);
void EvtQIntTest(void);
void FTMIntTest(void);
void P2PIntTest(void);
void HwRptTest(void);
void PTCLErrTest(void);
void HIOEIntTest(void);
void BurstC2HPktTest(void);
void ParseRsvdPageTest(void);
void PtclRlsMacidTest(void);
void BcnDmaErrTest(void);
void FLCIntTest(void);
void SoundIntTest(void);
void H2CPktIntTest(void);
/* The bound of the operator waits of ATIMIntTest and H2CPktIntTest (polls). */
#define INTTEST_OPERATOR_POLLS 1200u

#ifdef __cplusplus
}
#endif

#endif
