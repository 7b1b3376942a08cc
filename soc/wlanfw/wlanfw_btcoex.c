/*
 * Bluetooth coexistence, the B-type TDMA: each beacon interval is cut into WLAN and Bluetooth
 * slots. The TBTT opens the first WLAN slot, the coexistence timer ends each slot, and at
 * every slot change the firmware switches the coexistence table and the WLAN/BT priority
 * register (0x778), pauses or releases transmission, tells the access point by null frames or
 * CTS-to-self that the station is away, and may lower the DAC swing.
 *
 * Per beacon interval: TBTT -> slot 1 (WLAN, TBTTOnPeriod) -> 1and4(1) (BT; slot 5 directly
 * with SCOOption) -> 2and5(2) -> 0and3(3) (WLAN again) -> 1and4(4) -> 2and5(5) -> slot 0
 * until the next TBTT. The flexible extension holds a WLAN slot open (WLANPeriodTemp 6 or 7)
 * for at most two more null frames while the access point has not acknowledged the first.
 *
 * These routines replace the mask ROM's through the routine table and run from its
 * coexistence timer and interrupt paths; the records are shared with the ROM without locks.
 */
#include <string.h>

#include "wlanfw.h"

/* Bits 4 and 7 stay clear in this pause value. Bit 7 is requested separately, with its own mask,
   once the flexible extension has sent its second null frame. */
#define TXPAUSE_TDMA_MASK 0x6Fu

static BT_B_TYPE_TDMA_Parm* tdma(void)
{
    return &SysMib.BtTdmaParm;
}

static BTCOEX_5934D* patch(void)
{
    return &SysMib5934D.btc;
}

static int on(uint8_t flags, uint8_t bit)
{
    return (flags & bit) != 0;
}

/* The mask covers all eight bits with value 0, so a release withdraws every pause bit at once and
   not only those that pause_tx asked for. */
static void release_tx(void)
{
    WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
}

/* The reason number tells which slot step asked for the pause. The slot routines use 4 and 11 for
   WLAN slots during a scan, 6 and 12 when a BT slot starts, and 8 to 10 or 14 to 16 when it ends. */
static void pause_tx(uint8_t reason)
{
    WriteTxPauseWithMask_Ptr(0xFF, TXPAUSE_TDMA_MASK, reason);
}

static uint8_t scanning(void)
{
    return SysMib.PSParm.ScanEn;
}

static uint8_t random_slot_on(void)
{
    return (uint8_t)(patch()->coex_flags & BTC_RANDOM_SLOT_ON);
}

/* The bouncing slot's own count: odd gives the configured value, even gives 3. */
static uint8_t bounce_count;

/* ---- start-up and the DAC swing ---------------------------------------------------------- */

void InitBTMailbox_5934D_RAM(void)
{
    BT_MAILBOX_Parm* bt = &SysMib.BtParm;
    memset(bt, 0, sizeof *bt);
    /* Both swing fields start from the value the register holds now, so DacSwing_5934D_RAM writes
       the same value for either argument until one of the fields is changed. */
    const uint32_t swing = wlan_reg_read32(BTC_BB(0x880));
    bt->DAC_swing_init_value = swing;
    bt->DAC_swing_level = swing;
    wlan_reg_set8(WLAN_MAC(0x1174), 0x02);
    Write778_Ptr(1);
    BT_B_TYPE_TDMA_Parm* t = tdma();
    memset(t, 0, sizeof *t);
    t->TBTTOnPeriod = 11;
    t->MedPeriod = 8;
    InitBTypeTDMA2_Ptr();
    t->BTConnect = 1;
    wlan_reg_write8(WLAN_MAC(0x48F), 0);
    SysMib.BT_Init_Info[0] = (uint8_t)(SysMib.BT_Init_Info[0] &
                                       ~(BT_INIT_ENHANCE_3WIRE_MODE | BT_INIT_HIGH_POWER_PA_MODE));
    BTCOEX_5934D* c = patch();
    memset(c, 0, sizeof *c);
    /* With multi_slot_cfg 4 the slot count is 4 >> 2 = 1. The beacon early step then raises the
       counter to 2, which is not below 1, so the first interval is served; the TBTT clears it, and
       the next step to 1 is served as well. */
    c->multi_slot_counter = 1;
    c->multi_slot_first = 1;
    c->multi_slot_cfg = 4; /* mode 0, one slot */
    bounce_count = 0;
}

void DacSwing_5934D_RAM(uint8_t on_)
{
    WLAN_TRACE("DacSwing_5934D_RAM(%x)", on_);
    const BT_MAILBOX_Parm* bt = &SysMib.BtParm;
    /* Without this flag the register is left alone, even for a request to restore the initial
       value. Whoever clears the flag must therefore restore the swing first, as
       H2CHDL_BTPSTDMA_5934D does. */
    if (!(bt->flags & BTPARM_DAC_SWING_EN)) return;
    wlan_reg_write32(BTC_BB(0x880), on_ == 1u ? bt->DAC_swing_init_value : bt->DAC_swing_level);
}

void AOAC_ANT_SWT_5934D(uint8_t two_antenna, uint8_t sleeping, uint8_t outside, uint8_t reverse)
{
    /* nothing to switch here; the trace shows the request */
    WLAN_TRACE("AOAC_ANT_SWT_5934D(%x,%x,%x,%x)", two_antenna, sleeping, outside, reverse);
    (void)two_antenna;
    (void)sleeping;
    (void)outside;
    (void)reverse;
}

void MailboxINTHDL_Patch_5934D(void) {}

/* ---- the random BT slot ------------------------------------------------------------------ */

uint8_t wififw_btc_gen_random_value(uint8_t mode, uint8_t range)
{
    /* Mode 1 is not random: the calls alternate between range and 3, beginning with range after
       the mailbox initialisation. The wrap of the count from 255 to 0 keeps the alternation, as
       255 is odd and 0 is even. */
    if (mode) {
        bounce_count = (uint8_t)(bounce_count + 1u);
        return (bounce_count & 1u) ? range : 3u;
    }
    const uint32_t r = platform_random();
    /* The result lies in 0 to range - 1, for example 57 % 10 = 7. A range of 0 would divide by
       zero, so it yields the low byte of the random number instead. */
    return range ? (uint8_t)(r % range) : (uint8_t)r;
}

/* Only stores the length; the TBTT handler raises it to at least 3 and starts the timer with it.
   Multi-slot mode 3 keeps the length it has. */
void wififw_btc_tdma_bt_bouncing_slot(void)
{
    if ((SysMib.btc.bouncing & BTC_BOUNCING_EN) &&
        (patch()->multi_slot_cfg & BTC_MULTI_SLOT_MODE) != 3u)
        SysMib.btc.bt_slot_length = wififw_btc_gen_random_value(1, patch()->random_slot_value);
}

/* ---- the slot operations ----------------------------------------------------------------- */

/* A WLAN slot begins (type 0: before the TBTT; 3: after the half interval). */
void BT_TDMA_Slot_Operation_0and3_5934D(uint8_t type)
{
    WLAN_TRACE("BT_TDMA_Slot_Operation_0and3_5934D(%x)", type);
    BT_B_TYPE_TDMA_Parm* t = tdma();
    t->flags37 |= TDMA_DYNAMIC_SLOT_BACKUP;
    /* The slot is already open, so a second request changes nothing.
       BT_TDMA_Slot_Operation_2and5_5934D and a new TDMA command clear WLANOnPeriod, and without
       that no later WLAN slot would get past this line. */
    if (t->WLANOnPeriod == 1u) return;
    ChangeCoexTable_Ptr(0);
    if (random_slot_on()) wififw_btc_tdma_bt_bouncing_slot();

    uint8_t value;
    /* The first match wins: the extra decision gives 1 even when high BT priority is allowed, and
       that gives 13 even with SCO. Mind that the two last flags work in opposite senses: a set
       flag means 9 with SCO but 3 without it. */
    if (on(t->flags4, TDMA_EXTRA_DECISION_OF_778))
        value = 1;
    else if (on(t->flags0, TDMA_ALLOW_BT_HIGH_PRIORITY))
        value = 13;
    else if (on(t->flags3, TDMA_SCO_OPTION))
        value = on(t->flags3, TDMA_VALUE_OF_778_IN_WIFI_ON_SCO) ? 9 : 3;
    else
        value = on(t->flags3, TDMA_VALUE_OF_778_IN_WIFI) ? 3 : 9;
    Write778_Ptr(value);

    /* Type 0 starts no timer, since BTypeTDMATBTThdl_5934D arms it at the TBTT and sets the period
       count there. Type 3 lies in the middle of the interval and has to time itself. */
    if (type == 3u) {
        InitBTCoexTimer_Ptr(t->TBTTOnPeriod, 0);
        if (on(t->flags4, TDMA_FLEXIBLE_EXTENSION)) {
            /* Count 0 matches no case in the timer handler, so an expiry does not move on to step
               4 by itself. WLANPeriodTemp 4 records that step 4 is due, and H2CHDL_BTPSTDMA_5934D
               turns it back into count 4 when a new command arrives. */
            t->WLANPeriodTemp = 4;
            t->WLANPeriodCount = 0;
            wlan_reg_write8(WLAN_MAC(0x692), 4);
            t->ExtensionCount = 0;
        } else {
            t->WLANPeriodCount = (uint8_t)(t->WLANPeriodCount + 1u);
        }
    }
    t->WLANOnPeriod = 1;
    if (on(t->flags0, TDMA_NO_PS)) {
        release_tx();
    } else if (on(t->flags0, TDMA_AUTO_WAKEUP)) {
        t->flags6 |= TDMA_WIFI_ACTIVE;
        if (scanning()) {
            Change_PS_State_Ptr(PS_STATE_S2, 1);
        } else {
            /* The pause is lifted before the null frame is issued, so that the frame announcing
               the station as awake does not meet the pause left by the BT slot. */
            release_tx();
            IssueNullData_Ptr(0, 8); /* awake */
        }
    } else if (type == 3u && SysMib.PSParm.ps_mode) {
        Change_PS_State_Ptr(PS_STATE_S2, 0);
    }
    /* This has the last word on transmission: during a scan the queues are paused again even if a
       branch above has just released them. */
    if (!scanning())
        release_tx();
    else
        pause_tx(type == 0u ? 4u : 11u);
    if (on(t->flags3, TDMA_REDUCE_WIFI_POWER)) DacSwing_Ptr(1);
    if (on(t->flags4, TDMA_CCK_PRIORITY_TOGGLE)) {
        wlan_reg_set8(WLAN_MAC(0x6CD), 0x10);
        wlan_reg_set8(WLAN_MAC(0x6CF), 0x10);
    }
}

/* A BT slot begins after the TBTT's WLAN slot (type 1) or the half interval's (type 4). */
void BT_TDMA_Slot_Operation_1and4_5934D(uint8_t type)
{
    WLAN_TRACE("BT_TDMA_Slot_Operation_1and4_5934D(%x)", type);
    BT_B_TYPE_TDMA_Parm* t = tdma();
    /* Three units separate this step from BT_TDMA_Slot_Operation_2and5_5934D. The same 3 is
       subtracted there when the rest of the half interval is computed, so the two values must
       change together. */
    InitBTCoexTimer_Ptr(3, 0);
    const int sco = on(t->flags3, TDMA_SCO_OPTION);
    /* SCO jumps straight to count 5 and so drops the WLAN slot in the middle of the interval.
       Otherwise 1 becomes 2 and 4 becomes 5, which selects the matching end step at the next
       expiry. */
    t->WLANPeriodCount = sco ? 5u : (uint8_t)(t->WLANPeriodCount + 1u);
    /* NAVTemp is the time the station stays away. With BCNIvl 100, HalfBCNIvl 50 and TBTTOnPeriod
       20 it is 100 - 20 - 4 = 76 for SCO, 50 - 20 - 4 = 26 for type 1 and 50 - 20 = 30 for type 4. */
    if (on(t->flags4, TDMA_CTS2SELF) || on(t->flags4, TDMA_LONG_NAV)) {
        if (sco)
            t->NAVTemp = (uint8_t)(t->BCNIvl - t->TBTTOnPeriod - 4u);
        else if (type == 1u)
            t->NAVTemp = (uint8_t)(t->HalfBCNIvl - t->TBTTOnPeriod - 4u);
        else
            t->NAVTemp = (uint8_t)(t->HalfBCNIvl - t->TBTTOnPeriod);
    }
    /* The limit comes from the 15-bit duration field: 31 * 1024 = 31744 still fits below 0x7FFF,
       while 32 * 1024 = 32768 does not. The null frame's argument is bounded likewise, 31 * 4 =
       124 against the cap of 127. */
    const int long_nav = t->NAVTemp > 31u;
    if (on(t->flags0, TDMA_NO_PS)) {
        if (on(t->flags4, TDMA_LONG_NAV))
            IssueBTQNull_Ptr(0, long_nav ? 255u : 0u, long_nav ? 127u : (uint8_t)(t->NAVTemp * 4u));
    } else {
        if (on(t->flags0, TDMA_AUTO_WAKEUP)) {
            t->flags6 = (uint8_t)(t->flags6 & ~TDMA_WIFI_ACTIVE);
            IssueNullData_Ptr(1, 8); /* the station sleeps */
            /* The extension takes the step over: count 0 keeps the timer handler's switch idle,
               and Temp 6 or 7 sends each expiry to FlexibleExtensionDecision_5934D. This also
               overwrites the count 5 set for SCO above, which the decision puts back when it ends. */
            if (on(t->flags4, TDMA_FLEXIBLE_EXTENSION)) {
                t->NullExtensionCount = 0;
                t->flags7 = (uint8_t)((t->flags7 | TDMA_TX_NULL1) & ~TDMA_TX_NULL1_OK);
                t->WLANPeriodCount = 0;
                t->WLANPeriodTemp = type == 1u ? 6u : 7u;
                /* During a scan the null frame counts as acknowledged at once, so the extension
                   ends at the first timer expiry instead of sending more frames. */
                if (scanning()) t->flags7 |= TDMA_TX_NULL1_OK;
            }
        }
        /* The pause follows the null frame, which has to be handed over while the queues are still
           open. */
        pause_tx(type == 1u ? 6u : 12u);
    }
    if (on(t->flags4, TDMA_CTS2SELF))
        IssueCTS2Self_Ptr(SysMib.RsvdPageLoc.loc_CTS2Self,
                          long_nav ? 0x7FFFu : (uint16_t)(t->NAVTemp * 1024u));
    /* Comes last because it undoes the pause requested just above; the null frame and the
       CTS-to-self are still sent. */
    if (on(t->flags3, TDMA_NO_TX_PAUSE)) release_tx();
}

/* A BT slot ends towards the next WLAN slot (type 2: the half interval; 5: the next TBTT). */
void BT_TDMA_Slot_Operation_2and5_5934D(uint8_t type)
{
    WLAN_TRACE("BT_TDMA_Slot_Operation_2and5_5934D(%x)", type);
    BT_B_TYPE_TDMA_Parm* t = tdma();
    BTCOEX_5934D* c = patch();
    c->slot25_count = (uint16_t)(c->slot25_count + 1u);
    ChangeCoexTable_Ptr(1);
    Write778_Ptr(on(t->flags4, TDMA_VALUE_OF_REG778B1_IN_BT) ? 3u : 1u);
    /* With HalfBCNIvl 50 and TBTTOnPeriod 20 the timer gets 50 - 3 - 20 = 27, so 20 + 3 + 27 fills
       the half interval. Type 5 normally needs no timer, as the TBTT ends it. With random slots it
       is timed, less 3 per extension null frame: a slot5_length of 30 after two frames gives 24. */
    if (type == 2u)
        InitBTCoexTimer_Ptr((uint8_t)(t->HalfBCNIvl - 3u - t->TBTTOnPeriod), 0);
    else if (random_slot_on())
        InitBTCoexTimer_Ptr((uint8_t)(c->slot5_length - 3u * t->NullExtensionCount), 0);
    t->WLANOnPeriod = 0;
    /* Type 2 moves on to count 3, the WLAN slot of the half interval. Type 5 parks at 0, where the
       timer handler does nothing, or opens slot 0 when random slots are on, until the TBTT sets 1
       again. */
    t->WLANPeriodCount = type == 2u ? (uint8_t)(t->WLANPeriodCount + 1u) : 0u;
    /* Zero means that none of the three modes applies and no pause is requested. Types 5 and 2
       share the numbering at a distance of 6, so 14, 15 and 16 become 8, 9 and 10 for type 2. */
    uint8_t b = 0;
    if (on(t->flags0, TDMA_NO_PS)) {
        b = 14;
    } else if (on(t->flags0, TDMA_AUTO_WAKEUP)) {
        b = 15;
    } else if (SysMib.PSParm.ps_mode) {
        Change_PS_State_Ptr(SysMib.PSParm.last_rpwm, 0);
        b = 16;
    }
    if (b) pause_tx(type == 2u ? (uint8_t)(b - 6u) : b);
    if (on(t->flags3, TDMA_NO_TX_PAUSE)) release_tx();
    if (on(t->flags3, TDMA_REDUCE_WIFI_POWER)) DacSwing_Ptr(0);
    if (on(t->flags4, TDMA_CCK_PRIORITY_TOGGLE)) {
        wlan_reg_clear8(WLAN_MAC(0x6CD), 0x10);
        wlan_reg_clear8(WLAN_MAC(0x6CF), 0x10);
    }
}

/* ---- the flexible extension -------------------------------------------------------------- */

static void end_extension(uint8_t count)
{
    tdma()->WLANPeriodCount = count;
    tdma()->WLANPeriodTemp = 0;
}

static void extension_null(void)
{
    BT_B_TYPE_TDMA_Parm* t = tdma();
    t->flags7 |= TDMA_TX_NULL1;
    IssueNullData_Ptr(1, 6);
    t->NullExtensionCount = (uint8_t)(t->NullExtensionCount + 1u);
    /* The short timer brings the decision back in two units to look for the acknowledgement. In
       the worst case the slot is held for 3 + 2 + 2 = 7 units: the first timer and one for each
       extra null frame. */
    InitBTCoexTimer_Ptr(2, 0);
}

void FlexibleExtensionDecision_5934D(void)
{
    BT_B_TYPE_TDMA_Parm* t = tdma();
    if (!on(t->flags4, TDMA_FLEXIBLE_EXTENSION)) return;
    if (t->WLANPeriodTemp == 6u) {
        /* After the extension of slot 1 the sequence continues where
           BT_TDMA_Slot_Operation_1and4_5934D would have sent it: to 5 with SCO, to 2 without. */
        const uint8_t next = on(t->flags3, TDMA_SCO_OPTION) ? 5u : 2u;
        if (t->NullExtensionCount >= 2u) {
            end_extension(next);
        } else if (on(t->flags7, TDMA_TX_NULL1_OK)) {
            t->flags7 = (uint8_t)(t->flags7 & ~TDMA_TX_NULL1_OK);
            end_extension(next);
        } else {
            extension_null();
            /* The second extra frame is the last, so the station stops waiting: the
               acknowledgement flags are cleared, and the null page in the reserved area is
               prepared and its power bit set through the offset just returned. The next expiry
               then finds the count at 2 and ends the extension. */
            if (t->NullExtensionCount >= 2u) {
                const uint16_t offset =
                    IssueRsvdPagePacketSetting_Ptr(SysMib.RsvdPageLoc.loc_nulldata, 1, 0, 10);
                PowerBitSetting_Ptr(0, offset);
                SysMib.PSParm.TxNull1 = 0;
                SysMib.PSParm.TxNull1ok = 0;
                t->flags7 = (uint8_t)(t->flags7 & ~(TDMA_TX_NULL1 | TDMA_TX_NULL1_OK));
                Write778_Ptr(3);
                /* Mask 0x80 limits the request to bit 7, so the slot's other pause bits are not
                   part of it. */
                WriteTxPauseWithMask_Ptr(0x80, (uint8_t)(wlan_reg_read8(WLAN_MAC(0x522)) | 0x80u),
                                         3);
            }
        }
    } else if (t->WLANPeriodTemp == 7u) {
        /* Temp 7 belongs to the second half of the interval, so both ways out lead to count 5, the
           step that waits for the next TBTT. */
        if (t->NullExtensionCount >= 2u || on(t->flags7, TDMA_TX_NULL1_OK)) {
            t->flags7 = (uint8_t)(t->flags7 & ~TDMA_TX_NULL1_OK);
            end_extension(5);
        } else {
            extension_null();
            if (t->NullExtensionCount >= 2u) SetPwrStateReg_Ptr(1, 4);
        }
    }
}

/* ---- the TBTT, the timer and the beacon early ---------------------------------------------- */

void BTypeTDMATBTThdl_5934D(void)
{
    WLAN_TRACE("BTypeTDMATBTThdl_5934D");
    BT_B_TYPE_TDMA_Parm* t = tdma();
    BTCOEX_5934D* c = patch();
    /* In mode 0 the beacon early step counts and the TBTT resets. With multi_slot_cfg 12 the count
       is 3: the counter values 1 and 2 return here, and 3 serves the interval and starts again
       from 0. The check stands before the enable test, so the counter keeps running while the TDMA
       is off. */
    if ((c->multi_slot_cfg & BTC_MULTI_SLOT_MODE) == 0u) {
        if (c->multi_slot_counter < (uint8_t)(c->multi_slot_cfg >> 2)) return;
        c->multi_slot_counter = 0;
    }
    if (!on(t->flags0, TDMA_ENABLE)) return;
    uint8_t n = 1;
    if (random_slot_on()) {
        if (SysMib.btc.bt_slot_length < 3u) SysMib.btc.bt_slot_length = 3;
        n = SysMib.btc.bt_slot_length;
    }
    InitBTCoexTimer_Ptr(SysMib.btc.bt_slot_length, n);
    /* Every served TBTT restarts the sequence at step 1 and drops an extension still open,
       whatever state the last interval ended in. */
    t->WLANPeriodCount = 1;
    t->WLANOnPeriod = 1;
    t->WLANPeriodTemp = 0;
    t->ExtensionCount = 0;
    t->NullExtensionCount = 0;
    if (scanning())
        WriteTxPauseWithMask_Ptr(0xFF, TXPAUSE_TDMA_MASK, 5);
    else
        release_tx();
}

void BTypeTDMATimeOuthdl_5934D(void)
{
    WLAN_TRACE("BTypeTDMATimeOuthdl_5934D");
    BT_B_TYPE_TDMA_Parm* t = tdma();
    BTCOEX_5934D* c = patch();
    if (!on(t->flags0, TDMA_ENABLE)) return;
    /* Must run before the switch: it may end an extension and set the count that the switch then
       carries out. */
    FlexibleExtensionDecision_Ptr();
    /* With random slots the beacon early handler does not normally open slot 0. The timer that
       BT_TDMA_Slot_Operation_2and5_5934D started for slot 5 expires here with count 0 and opens it
       instead. */
    if (t->WLANPeriodCount == 0 && t->WLANPeriodTemp != 6u && t->WLANPeriodTemp != 7u &&
        random_slot_on())
        BT_TDMA_Slot_Operation_0and3_Ptr(0);
    switch (t->WLANPeriodCount) {
        case 1:
        case 4:
            BT_TDMA_Slot_Operation_1and4_Ptr(t->WLANPeriodCount);
            break;
        case 2:
            BT_TDMA_Slot_Operation_2and5_Ptr(2);
            break;
        case 3:
            t->flags37 |= TDMA_DYNAMIC_SLOT_BACKUP;
            BT_TDMA_Slot_Operation_0and3_Ptr(3);
            break;
        case 5:
            /* Slot 5 may take two expiries. From state 0 the first one enables interrupt bit 0x08
               and waits five units, with the count left at 5 so that the next expiry returns here;
               that one masks the bit again and runs the step. With the go-on bit set the step runs
               at once. */
            if (c->slot5_state & BTC_SLOT5_GO_ON) {
                BT_TDMA_Slot_Operation_2and5_Ptr(5);
                c->slot5_state = BTC_SLOT5_GO_ON;
            } else if (c->slot5_state == 0) {
                wlan_reg_write8(WLAN_MAC(0x134), 0x08);
                setwlanimr_5934D_ROM(0, 0x08);
                InitBTCoexTimer_Ptr(5, 0);
                c->slot5_state = (uint8_t)(c->slot5_state + BTC_SLOT5_STEP);
            } else {
                clrwlanimr_5934D_ROM(0, 0x08);
                wlan_reg_write8(WLAN_MAC(0x134), 0x08);
                BT_TDMA_Slot_Operation_2and5_Ptr(t->WLANPeriodCount);
                c->slot5_state = (uint8_t)(c->slot5_state & BTC_SLOT5_GO_ON);
            }
            break;
        default:
            break;
    }
}

/* Returns 1 only in mode 0, for an interval that is to be skipped. The other modes always return 0
   and only pace the 1 ms timer. With count 3 a series runs: reload to 3, first timer, then 2, 1
   and 0 with a timer of 4 each, then reload. */
uint8_t BTypeTDMAMultiSlots_5934D(void)
{
    WLAN_TRACE("BTypeTDMAMultiSlots_5934D");
    BTCOEX_5934D* c = patch();
    const uint8_t mode = (uint8_t)(c->multi_slot_cfg & BTC_MULTI_SLOT_MODE);
    const uint8_t count = (uint8_t)(c->multi_slot_cfg >> 2);
    if (mode == 0u) {
        c->multi_slot_counter = (uint8_t)(c->multi_slot_counter + 1u);
        return c->multi_slot_counter < count ? 1u : 0u;
    }
    if (c->multi_slot_counter == 0) {
        c->multi_slot_counter = count;
        c->multi_slot_first = 1;
        return 0;
    }
    if (c->multi_slot_first == 1u) {
        /* the first step of a series starts the 1 ms timer once */
        c->multi_slot_first = 0;
        InitGTimer1ms_Ptr(0x15C, 0, 0, 0, mode == 3u ? 50u : 100u);
        return 0;
    }
    c->multi_slot_counter = (uint8_t)(c->multi_slot_counter - 1u);
    if (c->multi_slot_counter < count) InitGTimer1ms_Ptr(0x15C, 0, 0, 0, 4);
    return 0;
}

void BTypeTDMABCNEarly_5934D(void)
{
    WLAN_TRACE("BTypeTDMABCNEarly_5934D");
    if (BTypeTDMAMultiSlots_5934D() == 1u) return;
    BT_B_TYPE_TDMA_Parm* t = tdma();
    if (!on(t->flags0, TDMA_ENABLE)) return;
    t->flags37 |= TDMA_DYNAMIC_SLOT_BACKUP;
    /* With random slots on, slot 0 is left to the timer handler. The second-slot flag below asks
       for one exception, and it is cleared before the call so that it works only once. */
    if (!random_slot_on()) BT_TDMA_Slot_Operation_0and3_Ptr(0);
    BTCOEX_5934D* c = patch();
    if ((c->coex_flags & (BTC_RANDOM_SLOT_ON | BTC_SECOND_SLOT0)) ==
        (BTC_RANDOM_SLOT_ON | BTC_SECOND_SLOT0)) {
        c->coex_flags = (uint8_t)(c->coex_flags & ~BTC_SECOND_SLOT0);
        BT_TDMA_Slot_Operation_0and3_Ptr(0);
    }
}

/* ---- antennas and role changes ------------------------------------------------------------- */

void BackupAntennaSetting_5934D(uint8_t type)
{
    BTCOEX_MIB* b = &SysMib.btc;
    if (b->ant_diversity) {
        /* Bit 1 of 0x92C becomes bit 0 of the backup, and the inverse of bit 0 of 0x930 becomes
           bit 1. With 2 and 0 in the registers the backup is 1 | (1 << 1) = 3. */
        const uint8_t first = (uint8_t)((wlan_reg_read32(BTC_BB(0x92C)) >> 1) & 1u);
        const uint8_t second = (uint8_t)(~wlan_reg_read32(BTC_BB(0x930)) & 1u);
        b->ant_backup = (uint8_t)(first | (second << 1));
    } else {
        switch (wlan_reg_read32(BTC_BB(0x948)) & 0xFFFu) {
            case 0x280:
                b->ant_backup = 0;
                break;
            case 0x000:
                b->ant_backup = 1;
                break;
            case 0x200:
                b->ant_backup = 3;
                break;
            case 0x080:
                b->ant_backup = 2;
                break;
            /* A pattern not in the list leaves the earlier backup as it was. */
            default:
                break;
        }
    }
    b->role_change |= 0x01u;
    WriteTxPauseWithMask_Ptr(0xFF, 0xFF, 0x11);
    PsCloseRF_Ptr();
    /* BTRoleChangeDefaultSetting_5934D writes this value back, so the backup has to run before it. */
    b->saved_778 = wlan_reg_read8(BTC_REG_778);
    const uint8_t kind = type == 1u ? 1u : type == 2u ? 3u : 0u;
    b->role_change =
        (uint8_t)((b->role_change & BTC_ROLE_CHANGE_KEPT) | (kind << BTC_ROLE_CHANGE_TYPE_SHIFT));
}

void BTRoleChangeDefaultSetting_5934D(void)
{
    BTCOEX_MIB* b = &SysMib.btc;
    b->role_change = (uint8_t)(b->role_change & ~BTC_ROLE_CHANGE_KEPT);
    Write778_Ptr(b->saved_778);
    /* In power save the radio stays closed and transmission paused, as BackupAntennaSetting_5934D
       left them. The same holds below when bit 0 of the inactive power save control is set. */
    if (SysMib.PSParm.ps_mode) return;
    if (!(InactivePSInfo.ctrl & 0x01u)) {
        PsOpenRF_Ptr();
        release_tx();
    }
}

/* ---- H2C 0x71 and the leaky access point --------------------------------------------------- */

void H2CHDL_BT_Port_ID_5934D(uint8_t* p)
{
    const H2C_BT_PORT_ID* cmd = (const H2C_BT_PORT_ID*)p;
    /* Any port other than 1 counts as off and masks both interrupt bits again. */
    const int port_on = cmd->port == 1u;
    patch()->bt_port = port_on ? 1u : 0u;
    wlan_reg_write8(WLAN_MAC(0x125), 0x20);
    if (port_on)
        setwlanimr2_5934D_ROM(1, 0x20);
    else
        clrwlanimr2_5934D_ROM(1, 0x20);
    wlan_reg_write8(WLAN_MAC(0x139), 0x10);
    if (port_on)
        setftimr_5934D_ROM(1, 0x10);
    else
        clrftimr_5934D_ROM(1, 0x10);
}

void LeapyAPCount(void)
{
    WLAN_TRACE("LeapyAPCount");
    BTCOEX_5934D* c = patch();
    c->leapy_ap_count = (uint16_t)(c->leapy_ap_count + 1u);
}
