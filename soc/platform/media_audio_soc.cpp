// Host stand-in of the audio block (audio_soc.h) and of the audio path's helpers (audio_ring.h):
// recorders for the SPORT, codec, PLL, clock, pad and GPIO calls, a GDMA engine on a virtual
// clock between memory and WAV files, the interrupt mask, the OS layer's heap and semaphores,
// the ring buffer, the sample-format conversion and the key-value strings.

#include <errno.h>
#include <math.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_ring.h"
#include "audio_sim.h"
#include "audio_soc.h"
#include "os_layer.h"

// ---- the board --------------------------------------------------------------------------

extern "C" {
uint32_t ConfigDebug = 0;
const int k_audio_hw_use_amplifier = 1;
const uint32_t k_audio_hw_amplifier_pin = 0x15;
const int k_audio_hw_amplifier_pin_initial_state = 1;
const uint32_t k_audio_hw_amplifier_enable_time = 1;
const uint32_t k_audio_hw_amplifier_disable_time = 1;
const int k_audio_hw_use_headset = 0;
const int k_audio_hw_time_debug = 0;
}

namespace {

struct Recorder {
    std::mutex m;
    std::vector<std::string> calls;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().calls.emplace_back(line);
}

// The interrupt mask: the completion handlers run holding it.
std::recursive_mutex& critical()
{
    static std::recursive_mutex m;
    return m;
}

uint32_t rate_of_code(uint32_t code)
{
    switch (code) {
        case 0:
            return 48000;
        case 1:
            return 96000;
        case 3:
            return 32000;
        case 5:
            return 16000;
        case 7:
            return 8000;
        case 8:
            return 44100;
        default:
            return 0;
    }
}

void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t get32(const uint8_t* p)
{
    return get16(p) | get16(p + 2) << 16;
}

struct Channel {
    bool allocated = false;
    bool busy = false;
    uint64_t gen = 0;
    uint64_t due_us = 0;
    uint8_t* addr = nullptr;
    uint32_t len = 0;
    IRQ_FUN done = nullptr;
    void* data = nullptr;
    bool tx = true;
};

struct Engine {
    std::mutex m;
    std::condition_variable cv;
    Channel ch[2];  // channel 1 TX, channel 2 RX (index 0)
    bool hold = false;
    bool stop = false;
    uint64_t clock_us = 0;
    // the codec's set-up, for the period time and the sink's header
    uint32_t rate = 16000;
    uint32_t channels = 2;
    uint32_t bytes_per_sample = 2;
    // TX sink
    FILE* sink = nullptr;
    uint32_t sink_bytes = 0;
    uint32_t sink_rate = 0, sink_channels = 0;
    // RX source
    std::vector<uint8_t> source;
    size_t source_pos = 0;
    uint64_t source_used = 0;
    std::thread thread;

    Engine()
    {
        thread = std::thread([this] { run(); });
    }
    ~Engine()
    {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        thread.join();
        if (sink) fclose(sink);
    }

    Channel* find(uint8_t index, uint8_t channel)
    {
        if (index != 0 || channel < 1 || channel > 2) return nullptr;
        return &ch[channel - 1];
    }

    uint64_t period_us(uint32_t len) const
    {
        uint64_t frame = uint64_t(channels) * bytes_per_sample;
        if (frame == 0 || rate == 0) return 1;
        uint64_t us = uint64_t(len) / frame * 1000000u / rate;
        return us == 0 ? 1 : us;
    }

    // with m held
    void start(Channel& c, uint8_t* addr, uint32_t len)
    {
        c.busy = true;
        c.gen++;
        c.addr = addr;
        c.len = len;
        c.due_us = clock_us + period_us(len);
        cv.notify_all();
    }

    void write_sink_header()
    {
        uint8_t h[44];
        memcpy(h, "RIFF", 4);
        put32(h + 4, 36 + sink_bytes);
        memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 1);
        put16(h + 22, sink_channels);
        put32(h + 24, sink_rate);
        put32(h + 28, sink_rate * sink_channels * 2);
        put16(h + 32, sink_channels * 2);
        put16(h + 34, 16);
        memcpy(h + 36, "data", 4);
        put32(h + 40, sink_bytes);
        fseek(sink, 0, SEEK_SET);
        fwrite(h, 1, sizeof h, sink);
        fseek(sink, 0, SEEK_END);
    }

    // with m held: the block of a completed transfer
    void move(Channel& c)
    {
        if (c.tx) {
            if (sink == nullptr) return;
            if (sink_rate == 0) {
                sink_rate = rate;
                sink_channels = channels;
            }
            fwrite(c.addr, 1, c.len, sink);
            sink_bytes += c.len;
            write_sink_header();
        } else {
            size_t n = 0;
            if (source_pos < source.size()) {
                n = std::min<size_t>(c.len, source.size() - source_pos);
                memcpy(c.addr, source.data() + source_pos, n);
                source_pos += n;
                source_used += n;
            }
            memset(c.addr + n, 0, c.len - n);
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> lk(m);
        while (!stop) {
            Channel* next = nullptr;
            if (!hold) {
                for (Channel& c : ch)
                    if (c.busy && (next == nullptr || c.due_us < next->due_us)) next = &c;
            }
            if (next == nullptr) {
                cv.wait(lk);
                continue;
            }
            uint64_t gen = next->gen;
            lk.unlock();
            std::lock_guard<std::recursive_mutex> irq(critical());
            lk.lock();
            if (!next->busy || next->gen != gen || hold || stop) continue;
            next->busy = false;
            if (next->due_us > clock_us) clock_us = next->due_us;
            move(*next);
            IRQ_FUN done = next->done;
            void* data = next->data;
            lk.unlock();
            if (done) done(data);
            lk.lock();
        }
    }
};

Engine& engine()
{
    static Engine e;
    return e;
}

struct Sema {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};
std::atomic<int> g_sema_waiters{0};

uint32_t g_codec_regs[8];
std::atomic<bool> g_dcache{false};

}  // namespace

// ---- SPORT and GDMA -----------------------------------------------------------------------

extern "C" void AUDIO_SP_StructInit(SP_InitTypeDef* init)
{
    init->SP_WordLen = 0;
    init->SP_DataFormat = 0;
    init->SP_MonoStereo = 0;
    init->SP_SelRxCh = 0;
    record("AUDIO_SP_StructInit()");
}

extern "C" void AUDIO_SP_Init(uint32_t dev, SP_InitTypeDef* init)
{
    record("AUDIO_SP_Init(%#x,%u,%u,%u)", dev, init->SP_WordLen, init->SP_MonoStereo,
           init->SP_SelRxCh);
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    e.bytes_per_sample = init->SP_WordLen == 0 ? 2 : 4;
    e.channels = init->SP_MonoStereo == 1 ? 1 : 2;
}

extern "C" void AUDIO_SP_TdmaCmd(uint32_t dev, int on)
{
    record("AUDIO_SP_TdmaCmd(%#x,%d)", dev, on);
}
extern "C" void AUDIO_SP_TxStart(uint32_t dev, int on)
{
    record("AUDIO_SP_TxStart(%#x,%d)", dev, on);
}
extern "C" void AUDIO_SP_RdmaCmd(uint32_t dev, int on)
{
    record("AUDIO_SP_RdmaCmd(%#x,%d)", dev, on);
}
extern "C" void AUDIO_SP_RxStart(uint32_t dev, int on)
{
    record("AUDIO_SP_RxStart(%#x,%d)", dev, on);
}

static bool gdma_init(bool tx, GDMA_InitTypeDef* init, void* data, IRQ_FUN done, uint8_t* addr,
                      uint32_t len)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    Channel& c = e.ch[tx ? 0 : 1];
    if (c.allocated) return false;
    c.allocated = true;
    c.tx = tx;
    c.done = done;
    c.data = data;
    init->GDMA_Index = 0;
    init->GDMA_ChNum = tx ? 1 : 2;
    init->GDMA_BlockSize = len;
    if (tx)
        init->GDMA_SrcAddr = uintptr_t(addr);
    else
        init->GDMA_DstAddr = uintptr_t(addr);
    e.start(c, addr, len);
    return true;
}

extern "C" bool AUDIO_SP_TXGDMA_Init(uint32_t index, GDMA_InitTypeDef* init, void* data,
                                     IRQ_FUN done, uint8_t* addr, uint32_t len)
{
    record("AUDIO_SP_TXGDMA_Init(%u,%u)", index, len);
    return gdma_init(true, init, data, done, addr, len);
}

extern "C" bool AUDIO_SP_RXGDMA_Init(uint32_t index, GDMA_InitTypeDef* init, void* data,
                                     IRQ_FUN done, uint8_t* addr, uint32_t len)
{
    record("AUDIO_SP_RXGDMA_Init(%u,%u)", index, len);
    return gdma_init(false, init, data, done, addr, len);
}

static bool gdma_restart(uint8_t index, uint8_t channel, uintptr_t addr, uint32_t len)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    Channel* c = e.find(index, channel);
    if (c == nullptr || !c->allocated || c->busy) return false;
    e.start(*c, reinterpret_cast<uint8_t*>(addr), len);
    return true;
}

extern "C" bool AUDIO_SP_TXGDMA_Restart(uint8_t index, uint8_t channel, uintptr_t addr,
                                        uint32_t len)
{
    record("AUDIO_SP_TXGDMA_Restart(%u,%u,%u)", index, channel, len);
    return gdma_restart(index, channel, addr, len);
}

extern "C" bool AUDIO_SP_RXGDMA_Restart(uint8_t index, uint8_t channel, uintptr_t addr,
                                        uint32_t len)
{
    record("AUDIO_SP_RXGDMA_Restart(%u,%u,%u)", index, channel, len);
    return gdma_restart(index, channel, addr, len);
}

extern "C" void GDMA_ClearINT(uint8_t, uint8_t) {}

extern "C" void GDMA_Cmd(uint8_t index, uint8_t channel, int on)
{
    record("GDMA_Cmd(%u,%u,%d)", index, channel, on);
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    Channel* c = e.find(index, channel);
    if (c != nullptr && !on) c->busy = false;
}

extern "C" int GDMA_ChnlFree(uint8_t index, uint8_t channel)
{
    record("GDMA_ChnlFree(%u,%u)", index, channel);
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    Channel* c = e.find(index, channel);
    if (c == nullptr) return -1;
    c->busy = false;
    c->allocated = false;
    return 0;
}

// ---- codec, clocks, pads ------------------------------------------------------------------

extern "C" void CODEC_Init(uint32_t rate, uint32_t word_len, uint32_t mono_stereo,
                           uint32_t application)
{
    record("CODEC_Init(%u,%u,%u,%u)", rate, word_len, mono_stereo, application);
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    e.rate = rate_of_code(rate);
}

extern "C" void CODEC_DeInit(uint32_t application)
{
    record("CODEC_DeInit(%u)", application);
}
extern "C" void CODEC_SetVolume(uint8_t left, uint8_t right)
{
    record("CODEC_SetVolume(%u,%u)", left, right);
}
extern "C" void CODEC_MutePlay(uint32_t left, uint32_t right)
{
    record("CODEC_MutePlay(%u,%u)", left, right);
}
extern "C" uint32_t AUDIO_SI_ReadReg(uint32_t reg)
{
    return reg < 8 ? g_codec_regs[reg] : 0;
}
extern "C" void AUDIO_SI_WriteReg(uint32_t reg, uint32_t value)
{
    record("AUDIO_SI_WriteReg(%u,%#x)", reg, value);
    if (reg < 8) g_codec_regs[reg] = value;
}
extern "C" void PLL_I2S_Set(uint32_t on)
{
    record("PLL_I2S_Set(%u)", on);
}
extern "C" void PLL_PCM_Set(uint32_t on)
{
    record("PLL_PCM_Set(%u)", on);
}
extern "C" void PLL_Sel(uint32_t sel)
{
    record("PLL_Sel(%u)", sel);
}
extern "C" void PLL_Div(uint32_t div)
{
    record("PLL_Div(%u)", div);
}
extern "C" void RCC_PeriphClockCmd(uint32_t func, uint32_t clock, uint8_t on)
{
    record("RCC_PeriphClockCmd(%#x,%#x,%u)", func, clock, on);
}
extern "C" void PAD_CMD(uint8_t pad, uint8_t on)
{
    record("PAD_CMD(%u,%u)", pad, on);
}
extern "C" void GPIO_Init(GPIO_InitTypeDef* init)
{
    record("GPIO_Init(%#x,%u)", init->GPIO_Pin, init->GPIO_Mode);
}
extern "C" void GPIO_WriteBit(uint32_t pin, uint32_t value)
{
    record("GPIO_WriteBit(%#x,%u)", pin, value);
}

extern "C" uint32_t RTIM_GetCount(uint32_t)
{
    return uint32_t(audio_sim::clock_us());
}
extern "C" uint32_t SYSTIMER_GetPassTime(uint32_t start)
{
    return uint32_t(audio_sim::clock_us()) - start;
}

extern "C" bool SCB_DCacheEnabled(void)
{
    return g_dcache.load();
}
extern "C" void DCache_Invalidate(uintptr_t addr, uint32_t len)
{
    if (addr % 32 != 0 || len % 32 != 0) record("DCache_Invalidate(unaligned)");
}

// ---- RTOS and OS layer --------------------------------------------------------------------

extern "C" void taskENTER_CRITICAL(void)
{
    critical().lock();
}
extern "C" void taskEXIT_CRITICAL(void)
{
    critical().unlock();
}
extern "C" void vTaskDelay(uint32_t ticks)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ticks == 0 ? 1 : ticks));
}
extern "C" void vPortFree(void* p)
{
    if (p) os_mem_free(p);
}

extern "C" void* wlx_calloc(uint32_t count, uint32_t size)
{
    if (size != 0 && count > UINT32_MAX / size) return nullptr;
    return os_mem_zalloc_intern(0, size_t(count) * size, "audio", __LINE__);
}
extern "C" void* wlx_zmalloc(uint32_t size)
{
    return os_mem_zalloc_intern(0, size, "audio", __LINE__);
}
extern "C" void wlx_mfree(void* block, uint32_t)
{
    if (block) os_mem_free(block);
}

extern "C" void wlx_init_sema(wlx_sema_t* sema, int count)
{
    auto* s = new Sema;
    s->count = count;
    *sema = s;
}
extern "C" void wlx_free_sema(wlx_sema_t* sema)
{
    delete static_cast<Sema*>(*sema);
    *sema = nullptr;
}
extern "C" int wlx_down_sema(wlx_sema_t* sema, uint32_t timeout)
{
    auto* s = static_cast<Sema*>(*sema);
    std::unique_lock<std::mutex> lk(s->m);
    ++g_sema_waiters;
    bool ok = true;
    if (timeout == WLX_WAIT_FOREVER)
        s->cv.wait(lk, [s] { return s->count > 0; });
    else
        ok = s->cv.wait_for(lk, std::chrono::milliseconds(timeout), [s] { return s->count > 0; });
    --g_sema_waiters;
    if (!ok) return 0;
    --s->count;
    return 1;
}
extern "C" void wlx_up_sema_from_isr(wlx_sema_t* sema)
{
    auto* s = static_cast<Sema*>(*sema);
    {
        std::lock_guard<std::mutex> g(s->m);
        ++s->count;
    }
    s->cv.notify_one();
}

// ---- the ring -----------------------------------------------------------------------------

extern "C" void create_circular_buffer(CircularBuffer* cb)
{
    memset(cb, 0, sizeof *cb);
}
extern "C" int circular_alloc_buffer(CircularBuffer* cb, uint32_t size)
{
    cb->raw_data = static_cast<uint8_t*>(os_mem_zalloc_intern(0, size, "ring", __LINE__));
    if (cb->raw_data == nullptr) return -12;
    cb->capacity = size;
    cb->read_ptr = cb->write_ptr = cb->size_remain = 0;
    return 0;
}
extern "C" uint32_t circular_buffer_write(CircularBuffer* cb, const void* data, uint32_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t n = std::min(bytes, cb->capacity - cb->size_remain);
    for (uint32_t left = n; left > 0;) {
        uint32_t run = std::min(left, cb->capacity - cb->write_ptr);
        memcpy(cb->raw_data + cb->write_ptr, p, run);
        p += run;
        left -= run;
        cb->write_ptr = (cb->write_ptr + run) % cb->capacity;
    }
    cb->size_remain += n;
    return n;
}
extern "C" uint32_t circular_buffer_read(CircularBuffer* cb, void* data, uint32_t bytes)
{
    uint8_t* p = static_cast<uint8_t*>(data);
    uint32_t n = std::min(bytes, cb->size_remain);
    for (uint32_t left = n; left > 0;) {
        uint32_t run = std::min(left, cb->capacity - cb->read_ptr);
        memcpy(p, cb->raw_data + cb->read_ptr, run);
        p += run;
        left -= run;
        cb->read_ptr = (cb->read_ptr + run) % cb->capacity;
    }
    cb->size_remain -= n;
    return n;
}
extern "C" uint32_t get_available_buffer_size(const CircularBuffer* cb)
{
    return cb->capacity - cb->size_remain;
}
extern "C" uint32_t get_buffer_remain_data_size(const CircularBuffer* cb)
{
    return cb->size_remain;
}
extern "C" uint8_t* get_tx_readptr(const CircularBuffer* cb)
{
    return cb->raw_data + cb->read_ptr;
}
extern "C" uint8_t* get_rx_writeptr(const CircularBuffer* cb)
{
    return cb->raw_data + cb->write_ptr;
}
extern "C" void update_tx_readptr_after_gdma_transfer(CircularBuffer* cb, uint32_t bytes)
{
    bytes = std::min(bytes, cb->size_remain);
    cb->read_ptr = (cb->read_ptr + bytes) % cb->capacity;
    cb->size_remain -= bytes;
}
extern "C" void update_rx_writeptr_after_gdma_transfer(CircularBuffer* cb, uint32_t bytes)
{
    bytes = std::min(bytes, cb->capacity - cb->size_remain);
    cb->write_ptr = (cb->write_ptr + bytes) % cb->capacity;
    cb->size_remain += bytes;
}
extern "C" void release_circular_buffer(CircularBuffer* cb)
{
    if (cb->raw_data) os_mem_free(cb->raw_data);
    memset(cb, 0, sizeof *cb);
}

// ---- sample formats -----------------------------------------------------------------------

extern "C" size_t audio_bytes_per_sample(uint32_t format)
{
    switch (format) {
        case 1:
            return 1;  // 8-bit
        case 2:
            return 2;  // 16-bit
        case 3:        // 24-bit in 32
        case 4:        // 32-bit
        case 5:        // float
        case 7:
            return 4;  // 8.24
        case 6:
            return 3;  // 24-bit packed
        default:
            return 0;
    }
}

namespace {

// A sample as a 32-bit signed value with the full scale at 2^31.
int32_t sample_in(const uint8_t* p, uint32_t format)
{
    switch (format) {
        case 1:
            return int32_t((uint32_t(p[0]) ^ 0x80u) << 24);
        case 2: {
            int16_t v;
            memcpy(&v, p, 2);
            return int32_t(uint32_t(int32_t(v)) << 16);
        }
        case 3:
        case 7: {
            int32_t v;
            memcpy(&v, p, 4);
            return int32_t(uint32_t(v) << 8);
        }
        case 4: {
            int32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        case 5: {
            float f;
            memcpy(&f, p, 4);
            double d = double(f) * 2147483648.0;
            if (!(d > -2147483648.0)) return INT32_MIN;
            if (d >= 2147483647.0) return INT32_MAX;
            return int32_t(lrint(d));
        }
        case 6:
            return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        default:
            return 0;
    }
}

int32_t round_shift(int32_t v, int shift)
{
    int64_t r = (int64_t(v) + (int64_t(1) << (shift - 1))) >> shift;
    int64_t top = (int64_t(1) << (31 - shift)) - 1;
    return int32_t(r > top ? top : r);
}

void sample_out(uint8_t* p, uint32_t format, int32_t v)
{
    switch (format) {
        case 1:
            p[0] = uint8_t((round_shift(v, 24) + 128) & 0xFF);
            break;
        case 2: {
            int16_t s = int16_t(round_shift(v, 16));
            memcpy(p, &s, 2);
            break;
        }
        case 3:
        case 7: {
            int32_t s = round_shift(v, 8);
            memcpy(p, &s, 4);
            break;
        }
        case 4:
            memcpy(p, &v, 4);
            break;
        case 5: {
            float f = float(double(v) / 2147483648.0);
            memcpy(p, &f, 4);
            break;
        }
        case 6: {
            int32_t s = round_shift(v, 8);
            p[0] = uint8_t(s);
            p[1] = uint8_t(s >> 8);
            p[2] = uint8_t(s >> 16);
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" void memcpy_by_audio_format(void* dst, uint32_t dst_format, const void* src,
                                       uint32_t src_format, size_t count)
{
    size_t in = audio_bytes_per_sample(src_format), out = audio_bytes_per_sample(dst_format);
    if (in == 0 || out == 0) return;
    if (src_format == dst_format) {
        memmove(dst, src, count * in);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    if (out <= in) {
        for (size_t i = 0; i < count; i++)
            sample_out(d + i * out, dst_format, sample_in(s + i * in, src_format));
    } else {
        // back to front, so that a wider copy over its own source works
        for (size_t i = count; i-- > 0;)
            sample_out(d + i * out, dst_format, sample_in(s + i * in, src_format));
    }
}

// ---- key-value strings --------------------------------------------------------------------

struct string_cells {
    std::vector<std::pair<std::string, std::string>> cells;
};

extern "C" string_cells* string_cells_create_from_str(const char* pairs)
{
    auto* c = new string_cells;
    std::string all = pairs ? pairs : "";
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string cell = all.substr(at, end - at);
        size_t eq = cell.find('=');
        if (!cell.empty())
            c->cells.emplace_back(cell.substr(0, eq),
                                  eq == std::string::npos ? "" : cell.substr(eq + 1));
        at = end + 1;
    }
    return c;
}
extern "C" int string_cells_has_key(const string_cells* cells, const char* key)
{
    for (const auto& kv : cells->cells)
        if (kv.first == key) return 1;
    return 0;
}
extern "C" int string_cells_get_int(const string_cells* cells, const char* key, int* value)
{
    for (const auto& kv : cells->cells) {
        if (kv.first != key) continue;
        const char* s = kv.second.c_str();
        char* end = nullptr;
        errno = 0;
        long v = strtol(s, &end, 10);
        if (end == s || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX) return -22;
        *value = int(v);
        return 0;
    }
    return -22;
}
extern "C" void string_cells_destroy(string_cells* cells)
{
    delete cells;
}

// ---- controls -----------------------------------------------------------------------------

namespace audio_sim {

void manager_reset();

void reset()
{
    manager_reset();
    {
        std::lock_guard<std::mutex> g(recorder().m);
        recorder().calls.clear();
    }
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    if (e.sink) fclose(e.sink);
    e.sink = nullptr;
    e.source.clear();
    e.source_pos = 0;
    e.source_used = 0;
    e.hold = false;
    e.clock_us = 0;
    for (Channel& c : e.ch) c = Channel();
    memset(g_codec_regs, 0, sizeof g_codec_regs);
    g_dcache = false;
    e.cv.notify_all();
}

std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(recorder().m);
    return recorder().calls;
}

size_t count(const std::string& prefix)
{
    std::lock_guard<std::mutex> g(recorder().m);
    size_t n = 0;
    for (const auto& c : recorder().calls)
        if (c.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
}

void tx_sink(const std::string& path)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    if (e.sink) fclose(e.sink);
    e.sink = fopen(path.c_str(), "w+b");
    e.sink_bytes = 0;
    e.sink_rate = e.sink_channels = 0;
    if (e.sink) {
        e.sink_rate = e.rate;
        e.sink_channels = e.channels;
        e.write_sink_header();
        e.sink_rate = 0;
    }
}

void tx_sink_close()
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    if (e.sink) fclose(e.sink);
    e.sink = nullptr;
}

bool rx_source(const std::string& path, int hw_channels)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    uint32_t channels = 0, bits = 0;
    size_t at = 12;
    const uint8_t* data = nullptr;
    size_t data_len = 0;
    while (at + 8 <= b.size()) {
        uint32_t len = get32(b.data() + at + 4);
        if (memcmp(b.data() + at, "fmt ", 4) == 0 && len >= 16 && at + 8 + 16 <= b.size()) {
            uint32_t tag = get16(b.data() + at + 8);
            channels = get16(b.data() + at + 10);
            bits = get16(b.data() + at + 22);
            if (tag != 1 && tag != 0xFFFE) return false;
        } else if (memcmp(b.data() + at, "data", 4) == 0) {
            data = b.data() + at + 8;
            data_len = std::min<size_t>(len, b.size() - at - 8);
            break;
        }
        at += 8 + len + (len & 1);
    }
    if (data == nullptr || bits != 16 || channels == 0 || hw_channels < 1) return false;
    size_t frames = data_len / (2 * channels);
    std::vector<uint8_t> out(frames * 2 * size_t(hw_channels), 0);
    for (size_t i = 0; i < frames; i++)
        for (uint32_t c = 0; c < std::min<uint32_t>(channels, uint32_t(hw_channels)); c++)
            memcpy(&out[(i * hw_channels + c) * 2], data + (i * channels + c) * 2, 2);
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    e.source = std::move(out);
    e.source_pos = 0;
    e.source_used = 0;
    return true;
}

uint64_t rx_source_used()
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    return e.source_used;
}

void gdma_hold(bool hold)
{
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> g(e.m);
        e.hold = hold;
    }
    e.cv.notify_all();
}

int gdma_in_flight()
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    int n = 0;
    for (const Channel& c : e.ch) n += c.busy ? 1 : 0;
    return n;
}

int sema_waiters()
{
    return g_sema_waiters.load();
}

uint64_t clock_us()
{
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    return e.clock_us;
}

void dcache(bool on)
{
    g_dcache = on;
}

}  // namespace audio_sim

// ---- the OS layer's mutexes ---------------------------------------------------------------

#include "osal_mutex.h"

extern "C" int OsalMutexInit(void** mutex)
{
    *mutex = new (std::nothrow) std::mutex;
    return *mutex ? 0 : -12;
}
extern "C" int OsalMutexLock(void** mutex)
{
    if (*mutex == nullptr) return -22;
    static_cast<std::mutex*>(*mutex)->lock();
    return 0;
}
extern "C" int OsalMutexUnlock(void** mutex)
{
    if (*mutex == nullptr) return -22;
    static_cast<std::mutex*>(*mutex)->unlock();
    return 0;
}
extern "C" int OsalMutexDestroy(void** mutex)
{
    delete static_cast<std::mutex*>(*mutex);
    *mutex = nullptr;
    return 0;
}
