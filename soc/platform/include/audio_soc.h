/* The audio block of the system-on-chip as the stream driver sees it: the serial audio port
 * (SPORT) and its general-purpose DMA (GDMA), the codec with its register interface, the
 * audio PLL and clocks, pads and GPIO, the timers, the few FreeRTOS calls the driver makes and
 * the board's audio configuration.
 *
 * On the chip these are the SoC's drivers; on Linux soc/platform/media_audio_soc.cpp stands in
 * for them: every call is recorded, and a GDMA engine on a virtual clock moves one period per
 * period time between the memory and a WAV sink (TX) or source (RX), calling the completion
 * handlers as the interrupt would (audio_sim.h has the controls). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_SPORT_DEV 0x40010800u
#define AUDIO_RTIM_DEV 0x48002000u

typedef uint32_t (*IRQ_FUN)(void* data);

typedef struct {
    uint32_t SP_WordLen;
    uint32_t SP_DataFormat;
    uint32_t SP_MonoStereo;
    uint32_t SP_SelRxCh;
} SP_InitTypeDef;

/* The DMA set-up of one direction; its first two bytes name the engine and the channel. */
typedef struct {
    uint8_t GDMA_Index;
    uint8_t GDMA_ChNum;
    uint8_t GDMA_Reserved[2];
    uint32_t GDMA_IrqNum;
    uintptr_t GDMA_SrcAddr;
    uintptr_t GDMA_DstAddr;
    uint32_t GDMA_BlockSize;
} GDMA_InitTypeDef;

void AUDIO_SP_StructInit(SP_InitTypeDef* init);
void AUDIO_SP_Init(uint32_t dev, SP_InitTypeDef* init);
void AUDIO_SP_TdmaCmd(uint32_t dev, int on);
void AUDIO_SP_TxStart(uint32_t dev, int on);
void AUDIO_SP_RdmaCmd(uint32_t dev, int on);
void AUDIO_SP_RxStart(uint32_t dev, int on);
/* Allocates a channel into init, and starts one transfer of len bytes from (TX) or to (RX)
 * addr; done (data) runs in interrupt context when it completes. */
bool AUDIO_SP_TXGDMA_Init(uint32_t index, GDMA_InitTypeDef* init, void* data, IRQ_FUN done,
                          uint8_t* addr, uint32_t len);
bool AUDIO_SP_RXGDMA_Init(uint32_t index, GDMA_InitTypeDef* init, void* data, IRQ_FUN done,
                          uint8_t* addr, uint32_t len);
/* One more transfer on a channel set up before. */
bool AUDIO_SP_TXGDMA_Restart(uint8_t index, uint8_t channel, uintptr_t addr, uint32_t len);
bool AUDIO_SP_RXGDMA_Restart(uint8_t index, uint8_t channel, uintptr_t addr, uint32_t len);
void GDMA_ClearINT(uint8_t index, uint8_t channel);
void GDMA_Cmd(uint8_t index, uint8_t channel, int on);
int GDMA_ChnlFree(uint8_t index, uint8_t channel);

void CODEC_Init(uint32_t rate, uint32_t word_len, uint32_t mono_stereo, uint32_t application);
void CODEC_DeInit(uint32_t application);
void CODEC_SetVolume(uint8_t left, uint8_t right);
void CODEC_MutePlay(uint32_t left, uint32_t right);
uint32_t AUDIO_SI_ReadReg(uint32_t reg);
void AUDIO_SI_WriteReg(uint32_t reg, uint32_t value);

void PLL_I2S_Set(uint32_t on);
void PLL_PCM_Set(uint32_t on);
void PLL_Sel(uint32_t sel);
void PLL_Div(uint32_t div);
void RCC_PeriphClockCmd(uint32_t func, uint32_t clock, uint8_t on);
void PAD_CMD(uint8_t pad, uint8_t on);

typedef struct {
    uint32_t GPIO_Pin;
    uint32_t GPIO_Mode;
    uint32_t GPIO_PuPd;
} GPIO_InitTypeDef;
void GPIO_Init(GPIO_InitTypeDef* init);
void GPIO_WriteBit(uint32_t pin, uint32_t value);

uint32_t RTIM_GetCount(uint32_t timer);
uint32_t SYSTIMER_GetPassTime(uint32_t start);

/* The data cache: on (bit 16 of the configuration and control register) and its invalidation
 * over an address range, with the barriers around it. */
bool SCB_DCacheEnabled(void);
void DCache_Invalidate(uintptr_t addr, uint32_t len);

/* Interrupts masked on this core while the task and the DMA completion handlers share state. */
void taskENTER_CRITICAL(void);
void taskEXIT_CRITICAL(void);
void vTaskDelay(uint32_t ticks);
void vPortFree(void* p);

/* The debug configuration word (bit 17: print the codec's diagnostics). */
extern uint32_t ConfigDebug;

/* The board's audio configuration. */
extern const int k_audio_hw_use_amplifier;
extern const uint32_t k_audio_hw_amplifier_pin;
extern const int k_audio_hw_amplifier_pin_initial_state;
extern const uint32_t k_audio_hw_amplifier_enable_time;
extern const uint32_t k_audio_hw_amplifier_disable_time;
extern const int k_audio_hw_use_headset;
extern const int k_audio_hw_time_debug;

/* The OS layer's calls the audio path makes: heap, counting semaphores (one may be posted from
 * interrupt context). The mutexes are wlx_os.h's. */
void* wlx_calloc(uint32_t count, uint32_t size);
void* wlx_zmalloc(uint32_t size);
void wlx_mfree(void* block, uint32_t size);
typedef void* wlx_sema_t;
void wlx_init_sema(wlx_sema_t* sema, int count);
void wlx_free_sema(wlx_sema_t* sema);
int wlx_down_sema(wlx_sema_t* sema, uint32_t timeout);
void wlx_up_sema_from_isr(wlx_sema_t* sema);
#define WLX_WAIT_FOREVER 0xFFFFFFFFu

#ifdef __cplusplus
}
#endif
