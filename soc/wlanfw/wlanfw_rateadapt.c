/*
 * Rate adaptation: the transmit rate of every associated station (MAC id) chosen by the
 * firmware from the hardware's TX reports. Each collected report updates the completion ratio
 * of the station's rate, its moving average and variance; the rate then moves up or down
 * through the station's rate mask, optionally trying SGI or the new rate for a few packets
 * first. Every change goes to the driver as C2H 0x0C, the average rate every 20 decisions as
 * C2H 0x26, and, while the firmware trace is on, a stream of debug codes as C2H 0xFE.
 *
 * The decision runs on the common task; the try-done handler runs in the WLAN interrupt. The
 * common task works with the WLAN and FT interrupt lines masked, which keeps them apart.
 */
#include <string.h>

#include "wlanfw.h"

/* ---- the tables ------------------------------------------------------------------------ */

const uint16_t PHY_RATE[RA_RATE_NUM] = {1,  2,  5, 11, 6,  9,  12, 18, 24, 36,
                                        48, 54, 7, 13, 20, 26, 39, 52, 59, 65};
const uint8_t RATE_UP_PROB[RA_RATE_NUM] = {82, 83, 84, 85, 83, 84, 85, 86, 87, 88,
                                           89, 90, 86, 87, 88, 89, 90, 91, 92, 93};
const uint8_t RATE_DOWN_PROB[RA_RATE_NUM] = {50, 50, 36, 50, 50, 67, 75, 67, 75, 67,
                                             75, 89, 50, 50, 67, 75, 67, 75, 89, 90};
const uint8_t RATE_DOWN_PROB_SGI2LGI[RA_RATE_NUM] = {50, 50, 36, 50, 50, 67, 75, 67, 75, 67,
                                                     75, 89, 88, 88, 88, 88, 88, 88, 88, 88};
const uint8_t DROPING_NECESSARY[RA_RATE_NUM] = {1, 1, 1, 1, 1, 2, 3, 4, 5, 6,
                                                7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t TRYING_NECESSARY_idx[RA_RATE_NUM] = {0, 0, 0, 1, 0, 0, 1, 1, 1, 2,
                                                   2, 3, 0, 1, 1, 1, 1, 2, 2, 3};
const uint8_t RATE_UP_FAIL_WAITING[RA_RATE_NUM] = {2,  4,  8,  16, 16, 20, 24, 28, 28, 32,
                                                   32, 32, 16, 20, 24, 28, 28, 32, 32, 32};
const uint8_t PHY_RATE_20M[RA_RATE_NUM] = {0, 0, 1, 2, 1, 1, 2, 3, 4, 6,
                                           8, 9, 1, 2, 3, 4, 6, 8, 9, 10};
const uint8_t DIFF2VAR_TABLE[10] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 14};
const uint8_t PT_PENALTY[6] = {25, 6, 4, 2, 0, 24};
const uint8_t RateUp_LEGACY_Multi_Table[10] = {1, 4, 2, 4, 4, 3, 12, 4, 12, 3};

/* The eleven fallback masks as shipped; entries 9 and 10 follow the hardware registers. */
static const uint8_t ARFB_default[RA_ARFB_ENTRIES * RA_ARFB_SIZE] = {
    0x1F, 0xF0, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xF0,
    0xFF, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x10, 0xF0, 0xFF, 0x0F,
    0x00, 0x00, 0x00, 0x10, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0xF5, 0x0F, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
    0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x0C, 0xE0, 0x0F, 0x00, 0x00, 0x00, 0x00};
uint8_t ARFB_table[RA_ARFB_ENTRIES * RA_ARFB_SIZE];

/* The average-rate sums per station since the last C2H 0x26. */
static uint32_t ra_rate_sum[RA_MACID_NUM];
static uint32_t ra_pkt_sum[RA_MACID_NUM];

static _qpm_* qpm(void)
{
    return &SysMib.qpm;
}

static STAINFO_RA* sta(uint8_t macid)
{
    return &SysMib.qpm.stainfo_ra[macid];
}

/* The index of a rate byte, held within the tables: the hardware's report gives seven bits,
 * the tables have twenty entries. */
static uint8_t rate_index(uint8_t rate)
{
    const uint8_t index = (uint8_t)(rate & 0x7Fu);
    return index > RA_RATE_MAX ? (uint8_t)RA_RATE_MAX : index;
}

static uint8_t station_count(void)
{
    const uint8_t n = (uint8_t)(SysMib.MediaStatus.MaxConnectedMacid + 1u);
    return n > RA_MACID_NUM ? (uint8_t)RA_MACID_NUM : n;
}

static uint8_t bw_bits(uint8_t macid)
{
    return (uint8_t)(wlan_reg_read8(RA_REG_BW(macid)) & 0x03u);
}

static uint16_t add16(uint16_t a, uint32_t b)
{
    const uint32_t sum = (uint32_t)a + b;
    return sum > 0xFFFFu ? (uint16_t)0xFFFFu : (uint16_t)sum;
}

static uint32_t add32(uint32_t a, uint32_t b)
{
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}

/* ---- C2H events ------------------------------------------------------------------------- */

static void queue_c2h(uint8_t id, const uint8_t* p_content, uint8_t len)
{
    C2H_EVT_HDR record;
    memset(&record, 0, sizeof record);
    record.cmd_id = id;
    record.cmd_len = len;
    memcpy(record.content, p_content, len);
    C2HInQueue_Ptr(&record);
    SendSignalCommon_Ptr(SIG_C2H);
}

void C2H_RA_Rpt_5934D_RAM(uint8_t macid, uint8_t rate, uint8_t reason)
{
    const C2H_RA_RPT rpt = {rate, macid, 0, reason};
    queue_c2h(C2HID_RA_RPT, (const uint8_t*)&rpt, (uint8_t)sizeof rpt);
}

void C2H_AVG_RATE_5934D_RAM(uint8_t macid, uint8_t rate)
{
    const C2H_AVG_RATE avg = {macid, rate};
    queue_c2h(C2HID_AVG_RATE_RPT, (const uint8_t*)&avg, (uint8_t)sizeof avg);
}

void C2H_RA_Dbg_code_en_5934D_RAM(uint8_t group, uint8_t step, uint16_t v0, uint16_t v1,
                                  uint16_t v2, uint16_t v3, uint16_t v4)
{
    if (!qpm()->DEBUG.fw_trace_en) return;
    C2H_RA_DEBUG_CODE code;
    const uint16_t v[5] = {v0, v1, v2, v3, v4};
    code.group = group;
    code.step = step;
    for (unsigned i = 0; i < 5; ++i) {
        code.value[2 * i] = (uint8_t)v[i];
        code.value[2 * i + 1] = (uint8_t)(v[i] >> 8);
    }
    queue_c2h(C2HID_DEBUG_CODE, (const uint8_t*)&code, (uint8_t)sizeof code);
}

#define RA_DBG C2H_RA_Dbg_code_en_5934D_RAM

/* ---- start-up --------------------------------------------------------------------------- */

void InitRAInfo_rsvd_5934D_RAM(void) {}

void InitRAInfo_5934D_RAM(void)
{
    _qpm_* q = qpm();
    memset(q->RA.PCR_VAR, 0, sizeof q->RA.PCR_VAR);
    memset(q->RA.PCR_MA, 90, sizeof q->RA.PCR_MA);
    for (uint8_t m = 0; m < RA_MACID_NUM; ++m) {
        wlan_reg_write32(RA_REG_BLOCK(m), 0x80000000u);
        for (uint32_t i = 4; i < 16; ++i) wlan_reg_write8(RA_REG_BLOCK(m) + i, 0);
        for (uint32_t i = 0; i < 8; ++i) wlan_reg_write8(RA_REG_RATE_MASK(m) + i, 0);
        STAINFO_RA* s = sta(m);
        s->TRAINING_RATE = RA_RATE_MAX;
        memset(s->RTY, 0, sizeof s->RTY);
        s->TOTAL = 0;
        s->DROP = 0;
        s->BUPDATE = 0;
        s->STOP_PT_COUNTER = 0;
        s->PT_smooth_factor = 192;
        s->highest_rate = RA_RATE_MAX;
        s->lowest_rate = 0;
        s->RateID = 1;
        s->SGI = 1;
        s->fast_dec_sucess = 0;
        s->NUM_SS = 1;
        s->trying_enable = 0;
        s->rate_UpDown = 0;
        s->pre_bw = 0;
        uint8_t* bytes = (uint8_t*)s;
        memset(&bytes[4], 0, 7); /* the try byte, the bandwidth byte, pre_rate .. fail RSSI */
        s->ra_candidate_rate1 = RA_RATE_OFDM_LAST;
        s->ra_candidate_rate2 = 0;
        s->ra_stage = 0;
        s->no_rate_up_cnt = 0;
        q->PASS_C2H[m] = 0;
        q->DROP_C2H[m] = 0;
        q->RTY_CNT_C2H[m] = 0;
        q->TOTAL_CNT_C2H[m] = 0;
        q->RTY_C2H = 0;
        ra_rate_sum[m] = 0;
        ra_pkt_sum[m] = 0;
        wlan_reg_write8(RA_REG_RATE(m), RA_RATE_OFDM_LAST);
    }
    wlan_reg_write32(WLAN_MAC(0x430), 0x01000000u);
    wlan_reg_write32(WLAN_MAC(0x434), 0x08060402u);
    InitRAInfo_rsvd_Ptr();
}

void InitRATable_5934D_RAM(void)
{
    memcpy(ARFB_table, ARFB_default, sizeof ARFB_table);
    pARFB_table = ARFB_table;
    pRATE_UP_FAIL_WAITING = RATE_UP_FAIL_WAITING;
}

/* ---- H2C 0x40: MAC id configuration ----------------------------------------------------- */

void H2CHDL_Set_MACID_Config_5934D_RAM(uint8_t* p)
{
    const H2C_MACID_CFG* cmd = (const H2C_MACID_CFG*)p;
    const uint8_t macid = (uint8_t)(cmd->macid & 0x7Fu);
    if (macid >= RA_MACID_NUM) return; /* seven bits, sixteen records */
    STAINFO_RA* s = sta(macid);
    s->RateID = (uint8_t)(cmd->rate_cfg & 0x1Fu);
    s->SGI = (uint8_t)((cmd->rate_cfg >> 7) & 1u);
    s->VHT_EN = (uint8_t)((cmd->bw_cfg >> 4) & 3u);
    s->DISPT = (uint8_t)((cmd->bw_cfg >> 6) & 1u);
    s->DISRA = (uint8_t)((cmd->bw_cfg >> 7) & 1u);
    s->Initial_BW = (uint8_t)(cmd->bw_cfg & 3u);
    if (!(cmd->bw_cfg & 0x08u)) s->BW_setting = (uint8_t)(cmd->bw_cfg & 3u);
    for (uint32_t i = 0; i < 4; ++i) wlan_reg_write8(RA_REG_RATE_MASK(macid) + i, cmd->mask[i]);
    for (uint32_t i = 0; i < RA_ARFB_SIZE; ++i) {
        ARFB_table[9 * RA_ARFB_SIZE + i] = wlan_reg_read8(RA_REG_ARFB9 + i);
        ARFB_table[10 * RA_ARFB_SIZE + i] = wlan_reg_read8(RA_REG_ARFB10 + i);
    }
    ArfrRefresh_Ptr(macid);
    static const uint8_t rssi_of[4] = {0, 46, 30, 14};
    const uint8_t k = (uint8_t)((cmd->rate_cfg >> 5) & 3u);
    if (k) {
        s->device_rssi = rssi_of[k];
        InitialRateByRssi_Ptr(macid, s->device_rssi);
    }
}

/* ---- the TX report statistics ----------------------------------------------------------- */

void CollectTxrptStatistics_5934D_RAM(void)
{
    for (uint8_t m = 0; m < RA_MACID_NUM; ++m) {
        const uint16_t total = wlan_reg_read16(RA_REG_TXRPT_TOTAL(m));
        const uint8_t drop = wlan_reg_read8(RA_REG_TXRPT_DROP(m));
        uint16_t rty[5];
        rty[0] = wlan_reg_read16(RA_REG_TXRPT_RTY0(m));
        for (unsigned n = 1; n < 5; ++n) rty[n] = wlan_reg_read8(RA_REG_TXRPT_RTY(m, n));
        if (!total && !drop && !rty[0] && !rty[1] && !rty[2] && !rty[3] && !rty[4]) continue;
        STAINFO_RA* s = sta(m);
        s->TOTAL = add16(s->TOTAL, total);
        s->DROP = (uint8_t)(s->DROP + drop > 0xFFu ? 0xFFu : s->DROP + drop);
        for (unsigned n = 0; n < 5; ++n) s->RTY[n] = add16(s->RTY[n], rty[n]);
        s->BUPDATE = 1;
        for (uint32_t i = 6; i < 16; ++i) wlan_reg_write8(RA_REG_BLOCK(m) + i, 0);
    }
}

void ISR_TxrptCntFull_5934D(void)
{
    WLAN_TRACE("ISR_TxrptCntFull_5934D");
    CollectTxrptStatistics_5934D_RAM();
}

/* ---- rate changes ----------------------------------------------------------------------- */

void InitialRateUpdate_5934D_RAM(uint8_t macid, uint8_t rate, uint8_t trying, uint8_t bw)
{
    if (macid >= RA_MACID_NUM) return;
    STAINFO_RA* s = sta(macid);
    const uint8_t ctrl = wlan_reg_read8(RA_REG_TRY_CTRL(macid));
    if (trying) {
        C2H_RA_Rpt_5934D_RAM(macid, rate, 5);
        wlan_reg_write8(RA_REG_TRY_START, qpm()->RA.PCR_VAR[0] > 2u ? 0u : 2u);
        s->trying_enable = 1;
        wlan_reg_write8(
            RA_REG_TRY_CTRL(macid),
            (uint8_t)(0x80u | (TRYING_NECESSARY_idx[rate_index(rate)] * 8u) | (ctrl & 0x07u)));
    } else {
        s->trying_enable = 0;
        C2H_RA_Rpt_5934D_RAM(macid, rate, 0);
        wlan_reg_write8(RA_REG_TRY_CTRL(macid), (uint8_t)(ctrl & 0x7Fu));
    }
    wlan_reg_write8(RA_REG_RATE(macid), rate);
    if (macid == 0 && !(SysMib.rwu_func_en & 0x01u)) wlan_reg_write8(RA_REG_MACID0_RATE, rate);
    wlan_reg_write8(RA_REG_BW(macid),
                    (uint8_t)((wlan_reg_read8(RA_REG_BW(macid)) & ~0x03u) | (bw & 0x03u)));
    ResetTxrpt_5934D_ROM(macid, 1);
}

static int one_stream(const STAINFO_RA* s)
{
    return s->NUM_SS <= 1u;
}

void RateUp_5934D_RAM(uint8_t macid, uint8_t trying)
{
    if (macid >= RA_MACID_NUM) return;
    STAINFO_RA* s = sta(macid);
    s->rate_UpDown = 1;
    s->multi_try_times = 0;
    s->ra_candidate_rate2 = 0xFF;
    const uint8_t cur = wlan_reg_read8(RA_REG_RATE(macid));
    const uint8_t index = rate_index(cur);
    const uint8_t sgi = (uint8_t)(cur & RA_RATE_SGI);
    uint8_t next;
    if (index == s->highest_rate) {
        /* at the top: only an HT rate may still gain SGI */
        if (index <= RA_RATE_OFDM_LAST || !s->SGI || sgi) {
            RA_DBG(4, 1, macid, cur, cur, trying, 0);
            return;
        }
        next = (uint8_t)(index | RA_RATE_SGI);
        RA_DBG(255, 1, macid, cur, next, trying, 0);
    } else if (index < s->highest_rate) {
        RateUp_search_RateMask_Ptr(index, s->highest_rate, macid);
        next = s->ra_candidate_rate1;
        if (one_stream(s) && index > RA_RATE_OFDM_LAST && s->SGI && trying && !sgi) {
            s->ra_candidate_rate2 = next;
            next = (uint8_t)(index | RA_RATE_SGI);
            s->multi_try_times = 2;
            RA_DBG(255, 2, macid, cur, next, s->ra_candidate_rate2, s->multi_try_times);
        }
        RA_DBG(4, 2, macid, cur, next, trying, s->ra_candidate_rate2);
    } else {
        s->pre_rate = s->highest_rate;
        next = s->highest_rate;
        RA_DBG(4, 3, macid, cur, next, trying, 0);
    }
    InitialRateUpdate_Ptr(macid, next, trying, bw_bits(macid));
}

void RateDownStep_5934D_RAM(uint8_t macid, uint8_t steps, uint8_t trying)
{
    if (macid >= RA_MACID_NUM) return;
    STAINFO_RA* s = sta(macid);
    s->rate_UpDown = 2;
    s->multi_try_times = 0;
    s->ra_candidate_rate2 = 0xFF;
    const uint8_t cur = wlan_reg_read8(RA_REG_RATE(macid));
    const uint8_t index = rate_index(cur);
    if (s->highest_rate >= index && s->lowest_rate >= index) return;
    uint8_t start = index > s->highest_rate ? s->highest_rate : index;
    uint8_t sgi = (uint8_t)(cur & RA_RATE_SGI);
    uint8_t next = cur;
    for (uint8_t i = 0; i < steps; ++i) {
        if (sgi) {
            next = start;
        } else if (s->lowest_rate >= start) {
            s->pre_rate = s->lowest_rate;
            next = s->lowest_rate;
        } else {
            RateDown_search_RateMask_5934D_ROM(start, s->lowest_rate, macid);
            const uint8_t cand = s->ra_candidate_rate1;
            next = cand;
            if (one_stream(s) && rate_index(cand) > 12u && s->SGI && trying) {
                s->ra_candidate_rate2 = cand;
                next = (uint8_t)(cand | RA_RATE_SGI);
                s->multi_try_times = 3;
                RA_DBG(255, 3, macid, cur, next, cand, s->multi_try_times);
            }
        }
        start = rate_index(next);
        sgi = (uint8_t)(next & RA_RATE_SGI);
    }
    RA_DBG(8, 5, macid, cur, next, trying, s->multi_try_times);
    InitialRateUpdate_Ptr(macid, next, (uint8_t)(trying && s->multi_try_times != 0),
                          bw_bits(macid));
}

/* ---- the decision ----------------------------------------------------------------------- */

static int fixed_rate_for(uint8_t macid)
{
    return wlan_reg_read8(RA_REG_FIXED_MODE) == 1u && wlan_reg_read8(RA_REG_FIXED_MACID) == macid;
}

/* The rate offset the Bluetooth coexistence asks for at a rate index (H2C 0x69 sub 6). */
static uint8_t bt_rate_offset(uint8_t ch)
{
    const BT_MAILBOX_Parm* bt = &SysMib.BtParm;
    if (!bt->RAOffsetEn) return 0;
    if (ch == 19u) return bt->RAOffsetMCS7;
    if (ch == 18u) return bt->RAOffsetMCS6;
    if (ch == 17u) return bt->RAOffsetMCS5;
    return bt->RAOffset;
}

static void decide(uint8_t m)
{
    _qpm_* q = qpm();
    STAINFO_RA* s = sta(m);
    if (!GetMediaStatus_5934D_ROM(m) || s->DISRA || s->trying_enable) return;
    if (s->TOTAL == 0 && s->DROP == 0) return;

    s->multi_try_times = 0;
    const uint8_t rate = wlan_reg_read8(RA_REG_RATE(m));
    s->pre_rate = rate;
    RA_DBG(1, 1, 1, m, s->TOTAL, s->DROP, rate);
    RA_DBG(1, 1, 2, s->RTY[0], s->RTY[1], s->RTY[2], s->RTY[3]);
    RA_DBG(1, 1, 3, s->RTY[4], s->highest_rate, s->lowest_rate, s->ra_stage);
    RA_DBG(1, 1, 4, s->BUPDATE, q->RA.ra_counter, s->device_rssi, s->fast_dec_sucess);

    const uint32_t rty_sum = (uint32_t)s->RTY[0] + s->RTY[1] + s->RTY[2] + s->RTY[3] + s->RTY[4];
    if (s->BUPDATE == 1) {
        q->DROP_C2H[m] = add16(q->DROP_C2H[m], s->DROP);
        q->PASS_C2H[m] = add16(q->PASS_C2H[m], rty_sum);
        q->RTY_CNT_C2H[m] = add16(q->RTY_CNT_C2H[m], (uint32_t)s->RTY[1] + 2u * s->RTY[2] +
                                                         3u * s->RTY[3] + 4u * s->RTY[4]);
        q->TOTAL_CNT_C2H[m] = add16(q->TOTAL_CNT_C2H[m], s->TOTAL);
        q->RTY_C2H = add32(q->RTY_C2H, (uint32_t)s->RTY[1] + s->RTY[2] + s->RTY[3] + s->RTY[4]);
    }

    const uint8_t index = rate_index(rate);
    uint32_t t = PHY_RATE[index];
    if (rate & RA_RATE_SGI) t = t + t / 16u + t / 32u + t / 128u;
    ra_rate_sum[m] = add32(
        ra_rate_sum[m], s->RTY[4] + t * ((uint32_t)s->RTY[0] + s->RTY[1] + s->RTY[2] + s->RTY[3]));
    ra_pkt_sum[m] = add32(ra_pkt_sum[m], rty_sum);

    if (s->ra_stage >= 5u) return;
    uint8_t ch = s->highest_rate < index ? s->highest_rate : index;
    if (ch > RA_RATE_MAX) ch = RA_RATE_MAX;
    const int fixed = fixed_rate_for(m);

    /* too many drops: one step down at once */
    if (s->DROP > DROPING_NECESSARY[ch] && !fixed) {
        RateDownStep_5934D_RAM(m, 1, 0);
        ResetTxrpt_5934D_ROM(m, 1);
        return;
    }
    /* few packets: the fast decision */
    if (s->TOTAL <= 5u && !fixed) {
        if ((uint32_t)s->DROP + s->RTY[2] + s->RTY[3] + s->RTY[4] > s->TOTAL / 2u) {
            s->fast_dec_sucess = 0;
            RateDownStep_5934D_RAM(m, 1, 0);
        } else if (s->TOTAL == s->RTY[0]) {
            s->fast_dec_sucess = (uint8_t)(s->fast_dec_sucess + 1u);
            if (s->fast_dec_sucess >= 2u) {
                RateUp_5934D_RAM(m, 0);
                s->fast_dec_sucess = 0;
            }
        } else {
            s->fast_dec_sucess = 0;
        }
        RA_DBG(1, 3, m, s->TOTAL, s->DROP, s->fast_dec_sucess, wlan_reg_read8(RA_REG_RATE(m)));
        ResetTxrpt_5934D_ROM(m, 1);
        return;
    }

    /* the ratios: F of the attempts, G of the packets sent */
    const uint32_t c = (uint32_t)s->RTY[0] + s->RTY[1] + s->RTY[2] + s->RTY[3];
    uint32_t attempts = c + s->RTY[1] + 2u * s->RTY[2] + 3u * s->RTY[3];
    if (attempts > 0xFFFFu) attempts = 0xFFFFu;
    const uint8_t f =
        c ? Count_Ratio_5934D_ROM((uint16_t)(c > 0xFFFFu ? 0xFFFFu : c), (uint16_t)attempts) : 0;
    const uint8_t g = s->TOTAL != s->DROP
                          ? Count_Ratio_5934D_ROM((uint16_t)(c > 0xFFFFu ? 0xFFFFu : c),
                                                  (uint16_t)(s->TOTAL - s->DROP))
                          : 0;

    /* the movement and the moving average */
    const uint8_t ma = q->RA.PCR_MA[ch];
    uint8_t d;
    if (f >= ma) {
        s->pcr_updown_bitmap = (uint8_t)(((s->pcr_updown_bitmap << 1) | 1u) & 0x0Fu);
        d = (uint8_t)(f - ma);
    } else {
        s->pcr_updown_bitmap = (uint8_t)((s->pcr_updown_bitmap << 1) & 0x0Fu);
        d = (uint8_t)(ma - f);
    }
    const uint32_t weighted = 7u * ma + f;
    uint32_t new_ma = weighted / 8u + ((weighted % 8u) && f > ma ? 1u : 0u);
    if (new_ma > 100u) new_ma = 100u;
    q->RA.PCR_MA[ch] = (uint8_t)new_ma;

    /* the variance */
    const uint8_t cvar = DIFF2VAR_TABLE[d > 9u ? 9u : d];
    const uint8_t bits = s->pcr_updown_bitmap;
    int v = q->RA.PCR_VAR[ch];
    if (cvar <= 10u || ((bits ^ (bits >> 1)) & 1u)) {
        v = v + cvar - 10;
        if (v < 0) v = 0;
    }
    if (v > 15) v = 15;
    q->RA.PCR_VAR[ch] = (uint8_t)v;

    /* the thresholds */
    const unsigned r = v > 10 ? 2u : v > 5 ? 3u : v >= 3 ? 4u : 5u;
    int u = new_ma > 89u ? v : v + ((90 - (int)new_ma) >> r);
    const int o = v <= 2 ? (100 - g) / 2 : 0;
    const int up = RATE_UP_PROB[ch];
    int down = (rate & RA_RATE_SGI) ? RATE_DOWN_PROB_SGI2LGI[ch] : RATE_DOWN_PROB[ch];
    if (v <= 2 && one_stream(s) && ch > 12u && s->SGI) down += 8;
    int x = down + o - 3;
    int y_up = up + o;
    const int shift = s->pcr_shift & 0x3F;
    if (s->pcr_shift & 0x80u) {
        x += shift;
        y_up += shift;
    } else {
        u += shift;
    }
    u += bt_rate_offset(ch);
    int y = u >= x ? 0 : x - u;
    if (y < 10) y = 10;
    int z = u >= y_up ? 0 : y_up - u;
    if (z < 35) z = 35;
    RA_DBG(1, 4, 3, f, g, (uint16_t)new_ma, (uint16_t)v);
    RA_DBG(1, 4, 4, (uint16_t)u, (uint16_t)o, (uint16_t)up, (uint16_t)down);
    RA_DBG(1, 4, 5, (uint16_t)y, (uint16_t)z, s->pcr_shift, bits);

    if (fixed) {
        wlan_reg_write8(RA_REG_RATE(m), wlan_reg_read8(RA_REG_FIXED_RATE));
        wlan_reg_write8(RA_REG_BW(m), (uint8_t)((wlan_reg_read8(RA_REG_BW(m)) & ~0x03u) |
                                                (wlan_reg_read8(RA_REG_FIXED_BW) & 0x03u)));
        RA_DBG(1, 5, m, f, (uint16_t)y, (uint16_t)z, 4);
        return;
    }
    if (f <= y) {
        s->no_rate_up_cnt = 0;
        if (g < 80u || u < 20) {
            s->ra_up_waiting = 0;
            RateDownStep_5934D_RAM(m, 1, 1);
        }
        RA_DBG(1, 5, m, f, (uint16_t)y, (uint16_t)z, 1);
    } else if (f < z && s->no_rate_up_cnt < 30u) {
        s->ra_up_waiting = (uint8_t)(s->ra_up_waiting > 2u ? s->ra_up_waiting - 2u : 0u);
        s->no_rate_up_cnt = (uint8_t)(s->no_rate_up_cnt + 1u);
        s->rate_UpDown = 0;
        s->multi_try_times = 0;
        s->consective_rate_up_fail_cnt = 0;
        RA_DBG(1, 5, m, f, (uint16_t)y, (uint16_t)z, 2);
        return;
    } else {
        if ((int)s->device_rssi - (int)s->ra_up_fail_rssi > 4 || s->ra_up_waiting == 0) {
            s->no_rate_up_cnt = 0;
            s->ra_up_waiting = 0;
            RateUp_5934D_RAM(m, 1);
        } else {
            s->ra_up_waiting = (uint8_t)(s->ra_up_waiting - 1u);
        }
        RA_DBG(1, 5, m, f, (uint16_t)y, (uint16_t)z, 3);
    }
    ResetTxrpt_5934D_ROM(m, 1);
}

void RateDecision_5934D_RAM(void)
{
    _qpm_* q = qpm();
    q->RA.ra_counter = (uint8_t)(q->RA.ra_counter + 1u);
    const uint8_t n = station_count();
    for (uint8_t m = 0; m < n; ++m) {
        if (q->RA.ra_counter % 20u == 0) {
            const uint32_t avg = ra_pkt_sum[m] ? ra_rate_sum[m] / ra_pkt_sum[m] : 255u;
            C2H_AVG_RATE_5934D_RAM(m, (uint8_t)(avg > 255u ? 255u : avg));
            ra_rate_sum[m] = 0;
            ra_pkt_sum[m] = 0;
        }
        decide(m);
    }
}

/* ---- the end of a try ------------------------------------------------------------------- */

void TryDone_5934D_RAM(void)
{
    const uint8_t n = station_count();
    for (uint8_t m = 0; m < n; ++m) {
        STAINFO_RA* s = sta(m);
        if (!GetMediaStatus_5934D_ROM(m) || !s->trying_enable) continue;
        const uint8_t ctrl = wlan_reg_read8(RA_REG_TRY_CTRL(m));
        const uint8_t result = wlan_reg_read8(RA_REG_TRY_RESULT(m));
        if ((ctrl & 0x80u) && (result & 0x80u)) {
            RA_DBG(16, 2, m, ctrl, result, s->multi_try_times, s->rate_UpDown);
            if (result & 0x40u) {
                s->multi_try_times = 0;
                InitialRateUpdate_Ptr(m, wlan_reg_read8(RA_REG_RATE(m)), 0, s->BW_setting);
            } else if (s->multi_try_times) {
                s->multi_try_times = (uint8_t)(s->multi_try_times - 1u);
                InitialRateUpdate_Ptr(m, s->ra_candidate_rate2, 1, s->BW_setting);
                return;
            } else if (s->rate_UpDown != 1u) {
                InitialRateUpdate_Ptr(m, s->ra_candidate_rate2, 0, s->BW_setting);
            } else {
                RateDownTrying_5934D_ROM(m, wlan_reg_read8(RA_REG_RATE(m)));
            }
        } else {
            wlan_reg_set8(WLANFW_REG_FW_ERR1, RA_ERR1_TRY_DONE);
        }
    }
}

void ISR_TryDone_5934D(void)
{
    WLAN_TRACE("ISR_TryDone_5934D");
    TryDone_5934D_RAM();
}
