/* The audio path's helpers: the ring buffer between a stream's task and its DMA, the sample
 * formats' sizes and conversion, and the key-value strings of the HAL's parameters. On Linux
 * soc/platform/media_audio_soc.cpp has them. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes at read_ptr (offset of the next byte to read) up to write_ptr (offset of the next byte
 * to write): size_remain of capacity. The DMA side moves whole periods, and the capacity is a
 * multiple of the period, so its block never wraps. */
typedef struct {
    uint32_t read_ptr;
    uint32_t write_ptr;
    uint32_t size_remain;
    uint32_t capacity;
    uint8_t* raw_data;
} CircularBuffer;

void create_circular_buffer(CircularBuffer* cb);
/* 0, or −12 when memory runs out. */
int circular_alloc_buffer(CircularBuffer* cb, uint32_t size);
/* Bytes copied in (at most the free room) and out (at most the data). */
uint32_t circular_buffer_write(CircularBuffer* cb, const void* data, uint32_t bytes);
uint32_t circular_buffer_read(CircularBuffer* cb, void* data, uint32_t bytes);
uint32_t get_available_buffer_size(const CircularBuffer* cb);
uint32_t get_buffer_remain_data_size(const CircularBuffer* cb);
uint8_t* get_tx_readptr(const CircularBuffer* cb);
uint8_t* get_rx_writeptr(const CircularBuffer* cb);
void update_tx_readptr_after_gdma_transfer(CircularBuffer* cb, uint32_t bytes);
void update_rx_writeptr_after_gdma_transfer(CircularBuffer* cb, uint32_t bytes);
void release_circular_buffer(CircularBuffer* cb);

/* Bytes per sample of an AudioHwFormat (0 for the compressed and unknown ones). */
size_t audio_bytes_per_sample(uint32_t format);
/* count samples from src in src_format to dst in dst_format (dst may be src when its samples
 * are not wider). */
void memcpy_by_audio_format(void* dst, uint32_t dst_format, const void* src, uint32_t src_format,
                            size_t count);

/* "k1=v1;k2=v2" parsed into cells. */
typedef struct string_cells string_cells;
string_cells* string_cells_create_from_str(const char* pairs);
int string_cells_has_key(const string_cells* cells, const char* key);
/* 0 and the value, or −22 for a missing key or a value that is no decimal integer. */
int string_cells_get_int(const string_cells* cells, const char* key, int* value);
void string_cells_destroy(string_cells* cells);

#ifdef __cplusplus
}
#endif
