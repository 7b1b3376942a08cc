/*
 * The parts of the sleep driver that run while the flash is powered down, placed in RAM
 * (section WLANFW_RAM_SECTION): the wake-event and wake-pin routines, the clock-gated and
 * power-gated sleep around the core's wait for interrupt, the deep sleep, and the wake entry
 * after a power gating.
 */
#include "wlan_reg.h"
#include "wlan_rtos.h"
#include "wlanfw_socpower.h"

#define AON(off) WLAN_AON(off)
#define PS_CONFIG_PRINT 2u
#define PS_CONFIG_OSC_OFF 3u
#define PS_CONFIG_AUDIO_LDO 7u
#define PS_CONFIG_T_WAKE 13u
#define SHPR3 0xE000ED20u
#define PERIPH_CLOCKS 0xC0000100u

static inline __attribute__((always_inline)) void set_or_clear32(uint32_t addr, uint32_t mask,
                                                                 uint32_t on)
{
    if (on)
        wlan_reg_set32(addr, mask);
    else
        wlan_reg_clear32(addr, mask);
}

/* ---- the wake-event routines ------------------------------------------------------------- */

WLANFW_RAM_CODE void SOCPS_SetWakeEvent(uint32_t mask, uint32_t on)
{
    wlan_reg_set32(AON(0x318), 1u << 4);
    set_or_clear32(AON(0x300), mask, on);
}

WLANFW_RAM_CODE void SOCPS_SetWakeEventAON(uint32_t mask, uint32_t on)
{
    set_or_clear32(AON(0x058), mask, on);
}

WLANFW_RAM_CODE void SOCPS_ClearWakePin(void)
{
    wlan_reg_write32(AON(0x040), (wlan_reg_read32(AON(0x040)) & ~0x00000F00u) | 0x0F000000u);
}

WLANFW_RAM_CODE void SOCPS_ClearWakeEvent(void)
{
    wlan_reg_write32(AON(0x304), wlan_reg_read32(AON(0x304)));
    wlan_reg_write32(AON(0x30C), wlan_reg_read32(AON(0x30C)));
    wlan_reg_write32(AON(0x05C), 0xEF);
}

WLANFW_RAM_CODE void SOCPS_SetWakepin(uint32_t pin, uint32_t polarity)
{
    if (pin >= SOCPS_WAKEPINS) return;
    wlan_reg_write32(AON(0x05C), 1u);
    wlan_reg_clear32(AON(0x03C), 1u);
    set_or_clear32(AON(0x040), 1u << pin, polarity);
    wlan_reg_set32(AON(0x040), 1u << (8 + pin));
    wlan_reg_set32(AON(0x03C), 1u);
}

WLANFW_RAM_CODE static void enter_sleep_common(void)
{
    plat_pins_sleep(0);
    plat_flash_suspend(1);
    if (ps_config[PS_CONFIG_OSC_OFF]) SOCPS_OSC2M_Cmd(0);
    plat_flash_powerdown(1);
    if (ps_config[PS_CONFIG_AUDIO_LDO]) SOCPS_AudioLDO(0);
}

WLANFW_RAM_CODE void SOCPS_SleepCG_RAM(void)
{
    enter_sleep_common();
    wlan_reg_set32(AON(0x320), 1u);
    if (px4_sleep_type == 0) {
        wlan_reg_set32(AON(0x200), 1u << 18);
        wlan_reg_clear32(AON(0x200), 0xCu);
    }
    wlan_reg_write32(AON(0x318), (wlan_reg_read32(AON(0x318)) & ~1u) | 2u);
    DelayUs(50);
    /* the core stops here until a wake source fires */
    wlan_reg_set32(AON(0x210), 1u << 1);
    if (wlan_reg_read32(AON(0x304)) & (1u << 5)) wlan_reg_set32(AON(0x314), 1u << 16);
    wlan_reg_write32(0x48002294u, 0);
    ps_config[PS_CONFIG_T_WAKE] = RTIM_GetCount(0x48002280u);
    wlan_reg_set32(AON(0x200), 1u << 2);
    plat_flash_powerdown(0);
    if (px4_sleep_type == 0)
        wlan_reg_write32(AON(0x200), (wlan_reg_read32(AON(0x200)) & ~(1u << 18)) | (1u << 3));
    if (ps_config[PS_CONFIG_OSC_OFF]) SOCPS_OSC2M_Cmd(1);
    plat_flash_suspend(0);
    plat_pins_wake();
}

WLANFW_RAM_CODE void SOCPS_SleepPG_RAM(void)
{
    enter_sleep_common();
    wlan_reg_clear32(AON(0x320), 1u);
    wlan_reg_clear32(PERIPH_CLOCKS, 0x300u);
    wlan_reg_set32(AON(0x200), 1u << 18);
    wlan_reg_clear32(AON(0x200), 0xCu);
    wlan_reg_write32(AON(0x318), (wlan_reg_read32(AON(0x318)) & ~1u) | 2u);
    socps_wfi();
    /* a wake source fired before the power was cut: the core goes on here */
    wlan_reg_set32(AON(0x210), 1u << 1);
    wlan_reg_set32(AON(0x200), 1u << 2);
    wlan_reg_set32(PERIPH_CLOCKS, 0x300u);
    plat_flash_reinit();
    socps_cache_enable();
    plat_flash_powerdown(0);
    wlan_reg_write32(AON(0x200), (wlan_reg_read32(AON(0x200)) & ~(1u << 18)) | (1u << 3));
    SOCPS_MMUReFill();
    plat_flash_suspend(0);
}

WLANFW_RAM_CODE void SOCPS_DeepSleep_RAM(void)
{
    if (ps_config[PS_CONFIG_PRINT]) DiagPrintf("\rDSLP \n");
    SOCPS_DsleepInit();
    plat_pins_sleep(1);
    SOCPS_ClearWakeEvent();
    plat_flash_powerdown(1);
    wlan_reg_write32(AON(0x014), (wlan_reg_read32(AON(0x014)) & ~0xBC00u) | 0x2400u);
    wlan_reg_clear32(AON(0x000), 1u << 24);
    wlan_reg_write32(AON(0x318), (wlan_reg_read32(AON(0x318)) & ~2u) | 1u);
    socps_wfi();
}

WLANFW_RAM_CODE void SOCPS_BuildResumeFrame(uint32_t* p_frame)
{
    static const uint8_t order[SOCPS_RESUME_FRAME_WORDS] = {8, 9, 10, 11, 4,  5,  6,  7,
                                                            0, 1, 2,  3,  12, 14, 15, 16};
    for (unsigned i = 0; i < SOCPS_RESUME_FRAME_WORDS; ++i) p_frame[i] = PMC_BK[order[i]];
    p_frame[15] |= 1u << 24; /* xPSR: the Thumb bit */
}

WLANFW_RAM_CODE void SOCPS_WakeFromPG(void)
{
    SOCPS_MMUReFill();
    plat_flash_suspend(0);
    if (ps_config[PS_CONFIG_PRINT]) DiagPrintf("\rSOCPS_WakeFromPG \n");
    wlan_reg_write32(SHPR3, 0xF0F00000u);
    PMC_BK[PMC_BK_SVC_VECTOR] = socps_svc_vector_get();
    socps_svc_vector_set((uint32_t)(uintptr_t)SOCPS_vWFSSVCHandler);
    uint32_t* frame = (uint32_t*)(uintptr_t)PMC_BK[PMC_BK_RESUME_SP] - SOCPS_RESUME_FRAME_WORDS;
    SOCPS_BuildResumeFrame(frame);
    socps_resume_frame = frame;
    socps_svc_resume();
}
