/*
 * The low-power core's sleep driver: the SOCPS_ routines on the always-on (AON) block, the
 * clock-gated, power-gated and deep sleeps, and the backup of the core's state around a
 * power gating. wlanfw_socpower.c holds the routines that run from flash, wlanfw_socpower_ram.c
 * those that run while the flash is powered down (section WLANFW_RAM_SECTION), and
 * wlanfw_socpower_m33.c (the chip's build only) the pieces that need the core's instructions;
 * the Linux builds link a stand-in of those that records each call.
 */
#ifndef SOC_WLANFW_SOCPOWER_H
#define SOC_WLANFW_SOCPOWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the routines that run with the flash powered down are placed (the image's linker
 * script puts the section in RAM). */
#define WLANFW_RAM_SECTION ".wlanfw_ram.text"
#define WLANFW_RAM_CODE __attribute__((section(WLANFW_RAM_SECTION), noinline))

/* ---- the platform's configuration tables (outside, read here) ---------------------------- */
#define SOCPS_TABLE_END 0xFFFFFFFFu
typedef struct {
    uint32_t mask;
    uint32_t enable;
} PWRCFG_TypeDef; /* ended by mask 0xFFFFFFFF */
typedef struct {
    uint32_t tag; /* 772: the wake-event register 0x304; 92: the AON wake register 0x05C */
    uint32_t mask;
    uint32_t enable;
} HSWAKEEVENT_TypeDef; /* ended by tag 0xFFFFFFFF */
typedef struct {
    uint32_t pad_set;
    uint32_t enable;
    uint32_t polarity;
} WAKEPIN_TypeDef; /* entry n: wake pin n */
#define SOCPS_WAKEPINS 4u
#define SOCPS_HS_WAKEEVENT_TAG 772u
#define SOCPS_HS_WAKEEVENT_AON_TAG 92u

extern PWRCFG_TypeDef px0_pwrmgt_config[];
extern PWRCFG_TypeDef sleep_wevent_config[];
extern PWRCFG_TypeDef sleep_aon_wevent_config[];
extern PWRCFG_TypeDef sleep_hsram_config[];
extern PWRCFG_TypeDef sleep_lsram_config[];
extern PWRCFG_TypeDef dsleep_lsram_config[];
extern PWRCFG_TypeDef dsleep_aon_wevent_config[];
extern HSWAKEEVENT_TypeDef hs_wakeevent_config[];
extern WAKEPIN_TypeDef sleep_wakepin_config[SOCPS_WAKEPINS];
extern uint8_t aon_wakepin[3 * SOCPS_WAKEPINS];

/* ---- state --------------------------------------------------------------------------- */
#define PMC_BK_WORDS 71u
#define PMC_BK_SP 13u
#define PMC_BK_LR 14u
#define PMC_BK_PC 15u
#define PMC_BK_XPSR 16u
#define PMC_BK_NVIC_ISER 25u
#define PMC_BK_NVIC_ICER 27u
#define PMC_BK_NVIC_ISPR 29u
#define PMC_BK_SYST_CSR 31u
#define PMC_BK_SYST_RVR 32u
#define PMC_BK_SYST_CVR 33u
#define PMC_BK_VTOR 35u
#define PMC_BK_RESUME_SP 39u
#define PMC_BK_IPC_EN 40u
#define PMC_BK_PRIMASK 42u
#define PMC_BK_SVC_VECTOR 43u
#define PMC_BK_NVIC_IPR 44u
#define PMC_BK_MPU_CTRL 52u
#define PMC_BK_MPU_MAIR0 53u
#define PMC_BK_MPU_MAIR1 54u
#define PMC_BK_MPU_REGION 55u /* regions 0-3: base, limit */
#define PMC_BK_MMU 63u
extern uint32_t PMC_BK[PMC_BK_WORDS];

extern uint32_t px0cg_pwrmgt_config_val;
extern uint32_t sleep_wevent_config_val;
extern uint32_t sleep_aon_wevent_config_val;
extern uint32_t sleep_hsram_config_val;
extern uint32_t sleep_lsram_config_val;
extern uint32_t dsleep_lsram_config_val;
extern uint32_t lp_px4wevent_config_val;
extern uint32_t aon_px4wevent_config_val;
extern uint32_t WakeEvent;
extern uint32_t WakeEventAon;
extern uint32_t WakeEventFlag;
extern uint8_t PadPower;

#define SOCPS_TIM_TEST_ENTRIES 20u
extern uint32_t TIM_TEST_WAKE2RFON_AR[SOCPS_TIM_TEST_ENTRIES];
extern uint32_t TIM_TEST_RFON2RFOFF_AR[SOCPS_TIM_TEST_ENTRIES];
extern uint32_t TIM_TEST_RFOFF2CG_AR[SOCPS_TIM_TEST_ENTRIES];
extern uint32_t TIM_TEST_WIFI32K2CG_AR[SOCPS_TIM_TEST_ENTRIES];
extern uint32_t WAKE2RFON_SUM, RFON2RFOFF_SUM, RFOFF2CG_SUM, WIFI32K2CG_SUM;
extern uint32_t AR_Index;

/* ---- the register routines -------------------------------------------------------------- */
void SOCPS_SetWakeEvent(uint32_t mask, uint32_t on);
void SOCPS_SetWakeEventAON(uint32_t mask, uint32_t on);
void SOCPS_ClearWakePin(void);
void SOCPS_ClearWakeEvent(void);
void SOCPS_SetWakepin(uint32_t pin, uint32_t polarity);
uint32_t SOCPS_WakePinCheck(void);
uint32_t SOCPS_AONWakeReason(void);
void SOCPS_AONWakeClear(uint32_t value);
void SOCPS_SNOOZE_Config(uint32_t mask, uint32_t on);
void SOCPS_PWROption(uint32_t value);
void SOCPS_AONTimer(uint32_t ms);
uint32_t SOCPS_AONTimerGet(void);
void SOCPS_AONTimerCmd(uint32_t on);
void SOCPS_AONTSF(uint32_t lead_us, uint32_t period_us);
void SOCPS_AONTSF_Reset(void);
void SOCPS_SetPeripheralClock(uint32_t on);
void SOCPS_OSC2M_Cmd(uint32_t on);
void SOCPS_DsleepWakeStatusSet(uint32_t value);
uint32_t SOCPS_DsleepWakeStatusGet(void);
void SOCPS_SWR_PFMForce(uint32_t value);
void SOCPS_SWRLDO_Suspend(uint32_t on);
void SOCPS_AudioLDO(uint32_t on);
void SOCPS_NVICBackup(void);
void SOCPS_NVICReFill(void);
void SOCPS_MPUBackup(void);
void SOCPS_MPUReFill(void);
void SOCPS_MMUBackup(void);
void SOCPS_MMUReFill(void);

/* ---- sleep ------------------------------------------------------------------------------- */
void SOCPS_SleepInit(void);
void SOCPS_SleepDeInit(void);
void SOCPS_DsleepInit(void);
void SOCPS_InitSYSIRQ(void);
void SOCPS_SYSIrq(void* p_data);
void SOCPS_SleepCG(void);
void SOCPS_SleepPG(void);
uint32_t SOCPS_PX4Wake(void);
void SOCPS_TimingTest(void);
void SOCPS_SleepCG_RAM(void);
void SOCPS_SleepPG_RAM(void);
void SOCPS_DeepSleep_RAM(void);
void SOCPS_WakeFromPG(void);
/* The 16-word frame the SVC handler returns through, on the saved stack: r8-r11, r4-r7, then
 * the exception frame r0-r3, r12, LR, PC, xPSR (Thumb bit set). */
#define SOCPS_RESUME_FRAME_WORDS 16u
void SOCPS_BuildResumeFrame(uint32_t* p_frame);
/* The state kept from the first SOCPS_SleepInit is forgotten (a new power-on, for tests). */
void socps_reset_state(void);

/* ---- the core's own pieces (wlanfw_socpower_m33.c; a recording stand-in on Linux) ------- */
/* Saves r0-r12, SP, LR, PC and xPSR into p_regs[0..16], with LR replaced by the saved PC (the
 * caller's return address): a later return through that context continues after the call. */
void socps_core_capture(uint32_t* p_regs);
uint32_t socps_primask_get(void);
void socps_primask_set(uint32_t primask);
void socps_wfi(void);
/* The SVC entry of the vector table (VTOR + 11 words). */
uint32_t socps_svc_vector_get(void);
void socps_svc_vector_set(uint32_t handler);
/* Enables interrupts and executes SVC; the handler returns on the process stack through the
 * frame at socps_resume_frame. */
void socps_svc_resume(void);
extern uint32_t* volatile socps_resume_frame;
void SOCPS_vWFSSVCHandler(void);
/* Instruction cache invalidated and enabled, data cache invalidated by set and way and
 * enabled. */
void socps_cache_enable(void);

#ifdef __cplusplus
}
#endif

#endif
