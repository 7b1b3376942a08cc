/* The audio stream driver: TX and RX streams between rings in memory and the serial audio port,
 * one period per DMA transfer, restarted from the transfers' completion interrupts. */

#include "vorna_audio_driver.h"

#include <stdio.h>
#include <string.h>

#include "audio_hw.h"
#include "wlx_os.h"

#define AUDIO_ERR(fmt, ...) printf("\n\r[HAL_AUDIO][E]" fmt, __VA_ARGS__)
#define AUDIO_TIME(fmt, ...) printf("\n\r[HAL_AUDIO][T]" fmt, __VA_ARGS__)

/* 1 while the codec is down, 0 once the first stream brought it up; the streams open. */
static int sp_codec_state = 1;
static uint32_t sp_codec_inited_cnt = 0;

static uint32_t audio_time_now(void)
{
    return RTIM_GetCount(AUDIO_RTIM_DEV);
}

int get_vorna_codec_rate(uint32_t rate)
{
    switch (rate) {
        case 48000:
            return 0;
        case 96000:
            return 1;
        case 32000:
            return 3;
        case 16000:
            return 5;
        case 8000:
            return 7;
        case 44100:
            return 8;
        default:
            return -1;
    }
}

int get_vorna_format(uint32_t format)
{
    switch (format) {
        case AUDIO_HW_FORMAT_PCM_16_BIT:
            return 0;
        case AUDIO_HW_FORMAT_PCM_24_BIT:
            return 2;
        default:
            return -1;
    }
}

int get_vorna_channel(uint32_t channels)
{
    switch (channels) {
        case 1:
            return 1;
        case 2:
        case 4:
            return 0;
        default:
            return -1;
    }
}

/* The PLL divider of a rate code; 0 where there is none. */
static uint32_t vorna_pll_div(int rate_code)
{
    switch (rate_code) {
        case 0:
            return 8;
        case 1:
            return 4;
        case 8:
            return 4;
        case 3:
            return 12;
        case 5:
            return 24;
        case 7:
            return 48;
        default:
            return 0;
    }
}

/* The codes of a configuration, with the console message of each one that has none: 0, or −1
 * when any is missing. */
static int vorna_codes(stream_config config, int* rate, int* format, int* channel)
{
    *rate = get_vorna_codec_rate(config.rate);
    if (*rate < 0) AUDIO_ERR("%s: invalid rate", "get_vorna_codec_rate");
    *format = get_vorna_format(config.format);
    if (*format < 0) AUDIO_ERR("%s: invalid format", "get_vorna_format");
    *channel = get_vorna_channel(config.channels);
    if (*channel < 0) AUDIO_ERR("%s: invalid format", "get_vorna_channel");
    return (*rate < 0 || *format < 0 || *channel < 0) ? -1 : 0;
}

int vorna_sp_codec_init(stream* s, stream_config config)
{
    int rate_code, format_code, channel_code;
    /* nothing of the codec or the clocks is touched for a configuration without codes: the PLL
     * divider would be undefined */
    if (vorna_codes(config, &rate_code, &format_code, &channel_code) != 0) return -1;
    if (k_audio_hw_amplifier_pin_initial_state) stream_tx_set_amp_state(0);
    PLL_I2S_Set(1);
    PLL_PCM_Set(1);
    PLL_Sel(config.rate == 44100 ? 1 : 0);
    RCC_PeriphClockCmd(0xC1000000u, 0xC1000000u, 1);
    RCC_PeriphClockCmd(0x40080000u, 0x40080000u, 1);
    uint32_t div = vorna_pll_div(rate_code);
    if (div != 0)
        PLL_Div(div);
    else if (ConfigDebug & (1u << 17))
        printf("\rsample rate not supported!!\n");
    PAD_CMD(1, 0);
    PAD_CMD(2, 0);
    PAD_CMD(62, 0);
    PAD_CMD(63, 0);
    CODEC_Init((uint32_t)rate_code, (uint32_t)format_code, (uint32_t)channel_code,
               k_audio_hw_use_headset ? 0x21u : 9u);
    AUDIO_SP_StructInit(&s->SP_InitStruct);
    s->SP_InitStruct.SP_WordLen = (uint32_t)format_code;
    s->SP_InitStruct.SP_MonoStereo = (uint32_t)channel_code;
    s->SP_InitStruct.SP_SelRxCh = 3;
    AUDIO_SP_Init(AUDIO_SPORT_DEV, &s->SP_InitStruct);
    sp_codec_state = 0;
    CODEC_MutePlay(0, 0);
    stream_tx_set_amp_state(1);
    return 0;
}

void vorna_sp_codec_deinit(stream* s)
{
    (void)s;
    if (sp_codec_inited_cnt > 0) sp_codec_inited_cnt--;
    if (sp_codec_state == 0 && sp_codec_inited_cnt == 0) {
        CODEC_DeInit(9);
        RCC_PeriphClockCmd(0xC1000000u, 0xC1000000u, 0);
        RCC_PeriphClockCmd(0x40080000u, 0x40080000u, 0);
        PLL_I2S_Set(0);
        PLL_PCM_Set(0);
        sp_codec_state = 1;
    }
}

void stream_tx_set_amp_state(int on)
{
    if (!k_audio_hw_use_amplifier) return;
    GPIO_InitTypeDef pin;
    memset(&pin, 0, sizeof(pin));
    pin.GPIO_Pin = k_audio_hw_amplifier_pin;
    pin.GPIO_Mode = 1;
    GPIO_Init(&pin);
    GPIO_WriteBit(k_audio_hw_amplifier_pin, on ? 1u : 0u);
    vTaskDelay(on ? k_audio_hw_amplifier_enable_time : k_audio_hw_amplifier_disable_time);
}

/* A volume of 0.0 to 1.0 as a codec level 0..175; values outside are clamped (1.5 would wrap to
 * level 6 through the low byte, and NaN counts as 0). */
static uint8_t vorna_volume_level(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) v = 1.0f;
    return (uint8_t)((unsigned int)(v * 175.0f) & 0xFFu);
}

void stream_tx_set_volume(float left, float right)
{
    CODEC_SetVolume(vorna_volume_level(left), vorna_volume_level(right));
}

/* The stream of a direction with its ring, DMA record, lock and (TX) semaphores; the codec up
 * when it is the first. null when memory runs out or the configuration has no codes. */
static stream* stream_open(stream_config config, uint32_t direction, const char* who)
{
    int rate_code, format_code, channel_code;
    if (vorna_codes(config, &rate_code, &format_code, &channel_code) != 0) return NULL;
    stream* s = (stream*)wlx_calloc(1, sizeof(stream));
    if (s == NULL) return NULL;
    s->direction = direction;
    if (sp_codec_state == 1 && vorna_sp_codec_init(s, config) != 0) {
        wlx_mfree(s, sizeof(stream));
        return NULL;
    }
    sp_codec_inited_cnt++;
    if (direction == 0) CODEC_SetVolume(0xA0, 0xA0);
    s->sport_dev_num = direction;
    s->period_bytes = config.frame_size * config.period_size;
    create_circular_buffer(&s->stream_buffer);
    s->SPGdmaStruct = NULL;
    if (s->period_bytes != 0 && config.period_count != 0)
        (void)circular_alloc_buffer(&s->stream_buffer, config.period_count * s->period_bytes);
    if (s->stream_buffer.raw_data != NULL)
        s->SPGdmaStruct = (gdma_callback_data*)wlx_calloc(1, sizeof(gdma_callback_data));
    if (s->SPGdmaStruct == NULL) {
        AUDIO_ERR("%s: calloc SPGdmaStruct fail", who);
        release_circular_buffer(&s->stream_buffer);
        vorna_sp_codec_deinit(s);
        wlx_mfree(s, sizeof(stream));
        return NULL;
    }
    s->SPGdmaStruct->own_stream = s;
    wlx_mutex_init(&s->lock);
    return s;
}

static void stream_free(stream* s)
{
    wlx_mutex_free(&s->lock);
    release_circular_buffer(&s->stream_buffer);
    wlx_mfree(s->SPGdmaStruct, sizeof(gdma_callback_data));
    wlx_mfree(s, sizeof(stream));
}

/* ---- TX -------------------------------------------------------------------------------- */

stream* stream_tx_init(stream_config config)
{
    uint32_t start = k_audio_hw_time_debug ? audio_time_now() : 0;
    stream* s = stream_open(config, 0, "stream_tx_init");
    if (s == NULL) return NULL;
    wlx_init_sema(&s->sem, 0);
    wlx_init_sema(&s->sem_gdma_end, 0);
    if (k_audio_hw_time_debug)
        AUDIO_TIME("%s: [TX] init time:%d", "stream_tx_init", (int)SYSTIMER_GetPassTime(start));
    return s;
}

void stream_tx_start(stream* s)
{
    if (s != NULL && s->sport_dev_num != 0)
        AUDIO_ERR("%s: unsupported sport num for tx", "stream_tx_start");
    /* playback starts with the first write that fills a period */
}

int stream_tx_write(stream* s, const void* data, unsigned int bytes)
{
    const uint8_t* p = (const uint8_t*)data;
    GDMA_InitTypeDef* dma = &s->SPGdmaStruct->SpTxGdmaInitStruct;
    while (bytes > 0) {
        taskENTER_CRITICAL();
        uint32_t n = circular_buffer_write(&s->stream_buffer, p, bytes);
        p += n;
        bytes -= n;
        uint32_t held = get_buffer_remain_data_size(&s->stream_buffer);
        if (!s->start_gdma && held >= s->period_bytes) {
            s->start_gdma = true;
            AUDIO_SP_TdmaCmd(AUDIO_SPORT_DEV, 1);
            AUDIO_SP_TxStart(AUDIO_SPORT_DEV, 1);
            AUDIO_SP_TXGDMA_Init(0, dma, s->SPGdmaStruct, stream_period_tx_complete,
                                 get_tx_readptr(&s->stream_buffer), s->period_bytes);
            s->gdma_count++;
        }
        if (s->restart_by_write && held >= s->period_bytes) {
            s->restart_by_write = false;
            AUDIO_SP_TXGDMA_Restart(dma->GDMA_Index, dma->GDMA_ChNum,
                                    (uintptr_t)get_tx_readptr(&s->stream_buffer), s->period_bytes);
            s->gdma_count++;
        }
        bool wait = bytes > get_available_buffer_size(&s->stream_buffer);
        if (wait) s->sem_should_post = true;
        taskEXIT_CRITICAL();
        if (wait) {
            wlx_down_sema(&s->sem, WLX_WAIT_FOREVER);
            taskENTER_CRITICAL();
            s->sem_should_post = false;
            taskEXIT_CRITICAL();
        }
    }
    return 0;
}

uint32_t stream_period_tx_complete(void* data)
{
    gdma_callback_data* cb = (gdma_callback_data*)data;
    stream* s = cb->own_stream;
    GDMA_InitTypeDef* dma = &cb->SpTxGdmaInitStruct;
    GDMA_ClearINT(dma->GDMA_Index, dma->GDMA_ChNum);
    update_tx_readptr_after_gdma_transfer(&s->stream_buffer, s->period_bytes);
    s->gdma_irq_count++;
    if (s->sem_gdma_end_should_post) wlx_up_sema_from_isr(&s->sem_gdma_end);
    if (s->restart_by_write) return 0;
    if (get_buffer_remain_data_size(&s->stream_buffer) < s->period_bytes) {
        s->restart_by_write = true;
    } else {
        AUDIO_SP_TXGDMA_Restart(dma->GDMA_Index, dma->GDMA_ChNum,
                                (uintptr_t)get_tx_readptr(&s->stream_buffer), s->period_bytes);
        s->gdma_count++;
    }
    if (s->sem_should_post) wlx_up_sema_from_isr(&s->sem);
    return 0;
}

void stream_tx_close(stream* s)
{
    uint32_t start = k_audio_hw_time_debug ? audio_time_now() : 0;
    if (s != NULL) {
        CODEC_SetVolume(0, 0);
        taskENTER_CRITICAL();
        bool in_flight = s->gdma_count != s->gdma_irq_count;
        if (in_flight) s->sem_gdma_end_should_post = true;
        taskEXIT_CRITICAL();
        if (in_flight) {
            wlx_down_sema(&s->sem_gdma_end, WLX_WAIT_FOREVER);
            taskENTER_CRITICAL();
            s->sem_gdma_end_should_post = false;
            taskEXIT_CRITICAL();
        }
        stream_tx_set_amp_state(0);
        CODEC_MutePlay(1, 1);
        /* with the interrupt masked, so that no completion runs while the channel goes */
        taskENTER_CRITICAL();
        GDMA_InitTypeDef* dma = &s->SPGdmaStruct->SpTxGdmaInitStruct;
        if (s->start_gdma) {
            GDMA_ClearINT(dma->GDMA_Index, dma->GDMA_ChNum);
            GDMA_Cmd(dma->GDMA_Index, dma->GDMA_ChNum, 0);
            GDMA_ChnlFree(dma->GDMA_Index, dma->GDMA_ChNum);
        }
        taskEXIT_CRITICAL();
        AUDIO_SP_TdmaCmd(AUDIO_SPORT_DEV, 0);
        AUDIO_SP_TxStart(AUDIO_SPORT_DEV, 0);
        vorna_sp_codec_deinit(s);
        wlx_free_sema(&s->sem);
        wlx_free_sema(&s->sem_gdma_end);
        stream_free(s);
    }
    if (k_audio_hw_time_debug)
        AUDIO_TIME("%s: [TX] close time:%d", "stream_tx_close", (int)SYSTIMER_GetPassTime(start));
}

/* ---- RX -------------------------------------------------------------------------------- */

static void codec_reg_update(uint32_t reg, uint32_t clear, uint32_t set)
{
    uint32_t v = AUDIO_SI_ReadReg(reg);
    AUDIO_SI_WriteReg(reg, (v & ~clear) | set);
}

stream* stream_rx_init(stream_config config)
{
    stream* s = stream_open(config, 1, "stream_rx_init");
    if (s == NULL) return NULL;
    /* the codec's input path */
    codec_reg_update(2, 0x400, 0x6000);
    codec_reg_update(3, 0xF, 5);
    codec_reg_update(2, 0x40, 0);
    if (ConfigDebug & (1u << 17)) fputs("\rHPO_MIC_CTRL: 08x%\n", stdout);
    codec_reg_update(0, 0x10, 0);
    codec_reg_update(2, 0x20, 0);
    codec_reg_update(3, 0, 0x30);
    return s;
}

void stream_rx_start(stream* s)
{
    if (s == NULL) return;
    taskENTER_CRITICAL();
    s->gdma_should_stop = false;
    if (!s->start_gdma) {
        s->start_gdma = true;
        AUDIO_SP_RdmaCmd(AUDIO_SPORT_DEV, 1);
        AUDIO_SP_RxStart(AUDIO_SPORT_DEV, 1);
        AUDIO_SP_RXGDMA_Init(0, &s->SPGdmaStruct->SpRxGdmaInitStruct, s->SPGdmaStruct,
                             stream_period_rx_complete, get_rx_writeptr(&s->stream_buffer),
                             s->period_bytes);
        s->gdma_count++;
    }
    taskEXIT_CRITICAL();
}

uint32_t stream_period_rx_complete(void* data)
{
    gdma_callback_data* cb = (gdma_callback_data*)data;
    stream* s = cb->own_stream;
    GDMA_InitTypeDef* dma = &cb->SpRxGdmaInitStruct;
    if (SCB_DCacheEnabled()) {
        uintptr_t addr = (uintptr_t)get_rx_writeptr(&s->stream_buffer);
        uintptr_t first = addr & ~(uintptr_t)31u;
        uintptr_t end = (addr + s->period_bytes + 31u) & ~(uintptr_t)31u;
        DCache_Invalidate(first, (uint32_t)(end - first));
    }
    GDMA_ClearINT(dma->GDMA_Index, dma->GDMA_ChNum);
    update_rx_writeptr_after_gdma_transfer(&s->stream_buffer, s->period_bytes);
    s->gdma_irq_count++;
    if (s->restart_by_read) return 0;
    if (get_available_buffer_size(&s->stream_buffer) < s->period_bytes || s->gdma_should_stop) {
        s->restart_by_read = true;
    } else {
        AUDIO_SP_RXGDMA_Restart(dma->GDMA_Index, dma->GDMA_ChNum,
                                (uintptr_t)get_rx_writeptr(&s->stream_buffer), s->period_bytes);
        s->gdma_count++;
    }
    return 0;
}

int stream_rx_read(stream* s, void* data, unsigned int bytes)
{
    uint8_t* p = (uint8_t*)data;
    GDMA_InitTypeDef* dma = &s->SPGdmaStruct->SpRxGdmaInitStruct;
    while (bytes > 0) {
        taskENTER_CRITICAL();
        uint32_t n = circular_buffer_read(&s->stream_buffer, p, bytes);
        p += n;
        bytes -= n;
        if (s->restart_by_read && get_available_buffer_size(&s->stream_buffer) >= s->period_bytes) {
            s->restart_by_read = false;
            AUDIO_SP_RXGDMA_Restart(dma->GDMA_Index, dma->GDMA_ChNum,
                                    (uintptr_t)get_rx_writeptr(&s->stream_buffer), s->period_bytes);
            s->gdma_count++;
        }
        taskEXIT_CRITICAL();
        /* the capture fills the ring meanwhile */
        if (n == 0 && bytes > 0) vTaskDelay(1);
    }
    return 0;
}

void stream_rx_sel_sdm_num_for_ad_channel(stream* s, uint32_t ad_channel, uint32_t sdm_num)
{
    (void)s;
    (void)ad_channel;
    (void)sdm_num;
}

void stream_rx_close(stream* s)
{
    if (s == NULL) return;
    taskENTER_CRITICAL();
    s->gdma_should_stop = true;
    taskEXIT_CRITICAL();
    for (;;) {
        vTaskDelay(4);
        taskENTER_CRITICAL();
        bool done = s->gdma_count == s->gdma_irq_count;
        taskEXIT_CRITICAL();
        if (done) break;
    }
    taskENTER_CRITICAL();
    if (s->start_gdma) {
        GDMA_InitTypeDef* dma = &s->SPGdmaStruct->SpRxGdmaInitStruct;
        GDMA_ClearINT(dma->GDMA_Index, dma->GDMA_ChNum);
        GDMA_Cmd(dma->GDMA_Index, dma->GDMA_ChNum, 0);
        GDMA_ChnlFree(dma->GDMA_Index, dma->GDMA_ChNum);
    }
    taskEXIT_CRITICAL();
    AUDIO_SP_RdmaCmd(AUDIO_SPORT_DEV, 0);
    AUDIO_SP_RxStart(AUDIO_SPORT_DEV, 0);
    vorna_sp_codec_deinit(s);
    stream_free(s);
}
