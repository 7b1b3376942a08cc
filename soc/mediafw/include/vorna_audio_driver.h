/* The audio stream driver: one playback (TX) and one capture (RX) stream between memory and the
 * serial audio port, each a ring of period_count periods that the DMA drains or fills one period
 * per transfer, and the codec brought up with the first stream and down with the last. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "audio_ring.h"
#include "audio_soc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t channels;
    uint32_t format; /* AudioHwFormat */
    uint32_t rate;
    uint32_t frame_size;
    uint32_t period_size;
    uint32_t period_count;
} stream_config;

typedef struct stream stream;

typedef struct {
    GDMA_InitTypeDef SpTxGdmaInitStruct;
    GDMA_InitTypeDef SpRxGdmaInitStruct;
    stream* own_stream;
} gdma_callback_data;

struct stream {
    CircularBuffer stream_buffer;
    gdma_callback_data* SPGdmaStruct;
    SP_InitTypeDef SP_InitStruct;
    bool start_gdma;
    bool restart_by_write;
    bool restart_by_read;
    bool gdma_should_stop;
    uint32_t period_bytes;
    uint32_t sport_dev_num;
    uint32_t direction;
    uint32_t gdma_count;
    uint32_t gdma_irq_count;
    void* lock;
    wlx_sema_t sem;
    wlx_sema_t sem_gdma_end;
    bool sem_should_post;
    bool sem_gdma_end_should_post;
};

/* null when memory runs out, or (unlike the first sketch of the driver) when the rate, the
 * format or the channel count has no code of the codec. */
stream* stream_tx_init(stream_config config);
void stream_tx_start(stream* s);
int stream_tx_write(stream* s, const void* data, unsigned int bytes);
void stream_tx_close(stream* s);
void stream_tx_set_volume(float left, float right);
void stream_tx_set_amp_state(int on);

stream* stream_rx_init(stream_config config);
void stream_rx_start(stream* s);
int stream_rx_read(stream* s, void* data, unsigned int bytes);
void stream_rx_close(stream* s);
void stream_rx_sel_sdm_num_for_ad_channel(stream* s, uint32_t ad_channel, uint32_t sdm_num);

uint32_t stream_period_tx_complete(void* data);
uint32_t stream_period_rx_complete(void* data);

/* 0 with the codec up, or −1 for a rate, format or channel count without a code. */
int vorna_sp_codec_init(stream* s, stream_config config);
void vorna_sp_codec_deinit(stream* s);
/* The codec's rate code of a rate, format code of a format, channel code of a count; −1 where
 * there is none. */
int get_vorna_codec_rate(uint32_t rate);
int get_vorna_format(uint32_t format);
int get_vorna_channel(uint32_t channels);

#ifdef __cplusplus
}
#endif
