/*
 * The firmware's rate adaptation (wlanfw_rateadapt): the per-station records the mask ROM
 * shares (pQPM, pstainfo_ra, pDEBUG, pRA), the rate registers of the report area, the tables
 * and the routines.
 *
 * Rate index (7 bits; bit 7 of a rate byte is SGI): 0-3 CCK 1, 2, 5.5, 11 Mbit/s; 4-11 OFDM
 * 6-54 Mbit/s; 12-19 HT MCS 0-7.
 */
#ifndef SOC_WLANFW_RATEADAPT_H
#define SOC_WLANFW_RATEADAPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RA_MACID_NUM 16u
#define RA_RATE_NUM 20u
#define RA_RATE_MAX 19u   /* the last rate index the tables hold */
#define RA_RATE_SGI 0x80u /* bit 7 of a rate byte */
#define RA_RATE_OFDM_LAST 11u
#define RA_ARFB_ENTRIES 11u
#define RA_ARFB_SIZE 7u

/* One station's rate-adaptation state (36 bytes). */
typedef struct {
    uint8_t highest_rate;
    uint8_t lowest_rate;
    uint8_t RateID : 5;
    uint8_t SGI : 1; /* the station may use SGI */
    uint8_t fast_dec_sucess : 2;
    uint8_t NUM_SS : 2;
    uint8_t reserved_ss : 1;
    uint8_t trying_enable : 1;
    uint8_t rate_UpDown : 2; /* 1 the last change went up, 2 down */
    uint8_t pre_bw : 2;
    uint8_t multi_try_times : 4;
    uint8_t consective_rate_up_fail_cnt : 4;
    uint8_t Initial_BW : 2;
    uint8_t BW_setting : 2;
    uint8_t VHT_EN : 2;
    uint8_t DISPT : 1;
    uint8_t DISRA : 1; /* no rate adaptation */
    uint8_t pre_rate;
    uint8_t device_rssi;
    uint8_t ra_info;
    uint8_t ra_up_waiting;
    uint8_t ra_up_fail_rssi;
    uint8_t ra_candidate_rate1;
    uint8_t ra_candidate_rate2;
    uint8_t ra_stage;
    uint8_t no_rate_up_cnt;
    uint8_t pcr_shift; /* bit 7 sign, bits 0-5 the amount */
    uint16_t TOTAL;
    uint8_t DROP;
    uint8_t BUPDATE;
    uint16_t RTY[5]; /* packets sent after 0, 1, 2, 3 and 4 or more retries */
    uint8_t TRAINING_RATE;
    uint8_t PRE_RSSI;
    uint8_t STOP_PT_COUNTER;
    uint8_t MODE_SS;
    uint8_t PT_smooth_factor;
    uint8_t pcr_updown_bitmap : 4; /* the last four ratio movements, 1 = up */
    uint8_t reserved_bitmap : 4;
} STAINFO_RA;

/* The rate adaptation's general parameters (42 bytes). */
typedef struct {
    uint8_t RA_version;
    uint8_t PCR_VAR[RA_RATE_NUM]; /* variance per rate index, 0-15 */
    uint8_t PCR_MA[RA_RATE_NUM];  /* moving average of the completion ratio, 0-100 */
    uint8_t ra_counter;           /* +1 per decision run */
} rate_adaptive_general;

typedef struct {
    uint8_t fw_trace_en; /* not 0: the debug-code events are sent */
} RA_DEBUG;

/* The rate adaptation's block of the state (752 bytes). */
typedef struct {
    STAINFO_RA stainfo_ra[RA_MACID_NUM];
    RA_DEBUG DEBUG;
    rate_adaptive_general RA;
    uint8_t reserved;
    uint16_t PASS_C2H[RA_MACID_NUM];
    uint16_t DROP_C2H[RA_MACID_NUM];
    uint32_t RTY_C2H;
    uint16_t RTY_CNT_C2H[RA_MACID_NUM];
    uint16_t TOTAL_CNT_C2H[RA_MACID_NUM];
} _qpm_;

/* ---- the rate registers of a MAC id m (report area) ----------------------------------- */
#define RA_REG_BLOCK(m) (0x400B0100u + 16u * (uint32_t)(m))
#define RA_REG_RATE(m) (RA_REG_BLOCK(m) + 0u)       /* current rate, bit 7 SGI */
#define RA_REG_TRY_CTRL(m) (RA_REG_BLOCK(m) + 1u)   /* bit 7 try, bits 3-6 packets, 0-2 kept */
#define RA_REG_TRY_RESULT(m) (RA_REG_BLOCK(m) + 2u) /* bit 7 done, bit 6 failed */
#define RA_REG_BW(m) (RA_REG_BLOCK(m) + 5u)         /* bits 0-1 bandwidth */
/* The TX report counters the hardware keeps behind them (the statistics read and clear them):
 * 16-bit total, drops, 16-bit first-attempt count, then 8-bit counts after 1, 2, 3 and 4 or
 * more retries. */
#define RA_REG_TXRPT_TOTAL(m) (RA_REG_BLOCK(m) + 6u)
#define RA_REG_TXRPT_DROP(m) (RA_REG_BLOCK(m) + 8u)
#define RA_REG_TXRPT_RTY0(m) (RA_REG_BLOCK(m) + 10u)
#define RA_REG_TXRPT_RTY(m, n) (RA_REG_BLOCK(m) + 11u + (uint32_t)(n)) /* n = 1..4 */
#define RA_REG_RATE_MASK(m) (0x400B0200u + 8u * (uint32_t)(m)) /* 8 bytes, 0-3 the driver's */

#define RA_REG_FIXED_MODE 0x400804A0u
#define RA_REG_FIXED_MACID 0x400804A1u
#define RA_REG_FIXED_RATE 0x400804A2u
#define RA_REG_FIXED_BW 0x400804A3u
#define RA_REG_TRY_START 0x400804CFu
#define RA_REG_MACID0_RATE 0x400801C8u
#define RA_REG_ARFB9 0x40080444u  /* 7 bytes */
#define RA_REG_ARFB10 0x4008044Cu /* 7 bytes */
#define RA_ERR1_TRY_DONE 0x20u    /* 0x400801C1 bit 5: a try-done report without a try */

/* ---- the tables (published as globals) -------------------------------------------------- */
extern const uint16_t PHY_RATE[RA_RATE_NUM];
extern const uint8_t RATE_UP_PROB[RA_RATE_NUM];
extern const uint8_t RATE_DOWN_PROB[RA_RATE_NUM];
extern const uint8_t RATE_DOWN_PROB_SGI2LGI[RA_RATE_NUM];
extern const uint8_t DROPING_NECESSARY[RA_RATE_NUM];
extern const uint8_t TRYING_NECESSARY_idx[RA_RATE_NUM];
extern const uint8_t RATE_UP_FAIL_WAITING[RA_RATE_NUM];
extern const uint8_t PHY_RATE_20M[RA_RATE_NUM];
extern const uint8_t DIFF2VAR_TABLE[10];
extern const uint8_t PT_PENALTY[6];
extern const uint8_t RateUp_LEGACY_Multi_Table[10];
/* Entries 9 and 10 follow the hardware registers at every MAC id configuration. */
extern uint8_t ARFB_table[RA_ARFB_ENTRIES * RA_ARFB_SIZE];
/* Where the mask ROM's rate routines find the two tables. */
extern uint8_t* pARFB_table;
extern const uint8_t* pRATE_UP_FAIL_WAITING;

/* ---- routines ---------------------------------------------------------------------------- */
void H2CHDL_Set_MACID_Config_5934D_RAM(uint8_t* p_payload);
void RateDecision_5934D_RAM(void);
void TryDone_5934D_RAM(void);
void InitialRateUpdate_5934D_RAM(uint8_t macid, uint8_t rate, uint8_t trying, uint8_t bw);
void RateUp_5934D_RAM(uint8_t macid, uint8_t trying);
void RateDownStep_5934D_RAM(uint8_t macid, uint8_t steps, uint8_t trying);
void InitRAInfo_rsvd_5934D_RAM(void);
/* Adds the hardware's TX report counters of every MAC id into its record (each field stops
 * at its maximum), marks the record updated when anything was counted and clears the
 * counters: the common task's statistics step and the counter-full interrupt. */
void CollectTxrptStatistics_5934D_RAM(void);

/* The C2H payloads of the rate adaptation. */
void C2H_RA_Rpt_5934D_RAM(uint8_t macid, uint8_t rate, uint8_t reason);
void C2H_AVG_RATE_5934D_RAM(uint8_t macid, uint8_t rate);
void C2H_RA_Dbg_code_en_5934D_RAM(uint8_t group, uint8_t step, uint16_t v0, uint16_t v1,
                                  uint16_t v2, uint16_t v3, uint16_t v4);

#ifdef __cplusplus
static_assert(sizeof(STAINFO_RA) == 36, "a station record has 36 bytes");
static_assert(sizeof(rate_adaptive_general) == 42, "the general parameters have 42 bytes");
static_assert(sizeof(_qpm_) == 752, "the rate adaptation's block has 752 bytes");
}
#else
_Static_assert(sizeof(STAINFO_RA) == 36, "a station record has 36 bytes");
_Static_assert(sizeof(rate_adaptive_general) == 42, "the general parameters have 42 bytes");
_Static_assert(sizeof(_qpm_) == 752, "the rate adaptation's block has 752 bytes");
#endif

#endif
