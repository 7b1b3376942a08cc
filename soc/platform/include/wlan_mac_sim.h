/*
 * Controls of the WLAN register model and of the mask-ROM and RTOS stand-ins, for tests. They
 * exist in the Linux builds only.
 *
 * Windows: MAC 0x40080000-0x40083FFF (baseband and RF inside), TX buffer 0x40090000-0x40097FFF,
 * RX buffer 0x400A0000-0x400A3FFF, report area 0x400B0000-0x400B0FFF, system control
 * 0x40000000-0x40000FFF, AON 0x48000000-0x48000FFF, retention RAM 0xC0000-0xC0FFF and the SCB
 * 0xE000E000-0xE000EFFF. An access outside them, and a poll that never ends, goes to the fault
 * handler (a test fails).
 *
 * Behaviour: write-1-to-clear at MAC 0x124-0x127, 0x134-0x137, 0x13C-0x13F and 0x1CC; bit 0
 * of 0x020 clears itself 2 us after it was set; the HIOE engine (0x1B0 first word, 0x1B1 last
 * word, 0x1B2 command) keeps bit 7 of 0x1B3 set for 50 us after each command; the TSF at 0x560
 * reads the virtual microsecond clock; the special-report ring at 0x400B0000 with its write
 * index at 0x47E. Any bits can be held at a value (stuck) on request (the TX state machine
 * bytes 0x5F8-0x5FB read idle, 0, unless held busy so). The security CAM's indirect access
 * (0x670-0x67B) reads and writes the words of the direct window 0x40081A00.
 *
 * The DDMA engine copies on a write of 0x1108 with bit 31 (source 0x1100, destination 0x1104)
 * and clears bit 31 when done. The HIOE engine keeps the described registers on command 1
 * (backup) and writes them back on command 2 (restore). General timers armed through the ROM
 * at 0x150 + 4n expire on the virtual clock and raise bit n of 0x13C (a write of 0 to a
 * timer's control byte, 0x153 + 4n, stops it); the always-on timer
 * (0x48000030 bit 31) counts 32.768 kHz ticks in 0x48000034 and sets wake reason 2 in
 * 0x4800005C at its count. The SCB window follows the ARMv8-M set/clear-enable and
 * set/clear-pending pairs, SysTick's current value and the MPU's banked region registers, and
 * keeps a log of its 32-bit writes. Further windows: 0x40100000 (AON TSF clock), 0x48002000
 * (platform timers), 0x48006000 (IPC) and 0xC0000000 (peripheral clocks).
 *
 * Interrupt lines 26 (WLAN: 0x134 & 0x130, 0x124 & 0x120) and 27 (FT: 0x13C & 0x138): a status
 * bit its mask enables calls the registered handler, in the thread that made the change, only
 * while the line is enabled; a line enabled with status pending is delivered then.
 */
#ifndef SOC_WLAN_MAC_SIM_H
#define SOC_WLAN_MAC_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "wlanfw_host_if.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*wlan_sim_fault_fn)(const char* p_message);

/* Clears every window, the stuck bits, the interrupt lines, the clock, the ROM's record and the
 * RTOS layer's counters and injected faults. */
void wlan_mac_sim_reset(void);
void wlan_mac_sim_set_fault_handler(wlan_sim_fault_fn fn);

/* The hardware's side of a register: no behaviour, no interrupt. */
uint8_t wlan_mac_sim_peek8(uint32_t addr);
uint32_t wlan_mac_sim_peek32(uint32_t addr);
void wlan_mac_sim_poke8(uint32_t addr, uint8_t value);
void wlan_mac_sim_poke32(uint32_t addr, uint32_t value);
/* The hardware sets status bits (delivers the interrupt when enabled). */
void wlan_mac_sim_raise8(uint32_t addr, uint8_t bits);
/* Reads of the byte at addr give value in the bits of mask; mask 0 releases them. */
void wlan_mac_sim_stick8(uint32_t addr, uint8_t mask, uint8_t value);
/* Reads of a register and writes of a byte, counted since the reset. */
uint32_t wlan_mac_sim_reads(uint32_t addr);
uint32_t wlan_mac_sim_writes(uint32_t addr);
/* The last value written to the byte at addr and the number of writes of a value. */
uint32_t wlan_mac_sim_writes_of(uint32_t addr, uint8_t value);

/* After `reads` more reads of the byte at addr, it holds value (an answer of the chip). */
void wlan_mac_sim_answer8(uint32_t addr, uint32_t reads, uint8_t value);

/* The virtual microsecond clock (DelayUs moves it). */
uint64_t wlan_mac_sim_now_us(void);

/* The MAC writes the next special report (after index 15 comes 1). */
void wlan_mac_sim_push_report(const uint8_t record[8]);

/* Interrupt lines. */
int wlan_mac_sim_irq_enabled(uint32_t irq);
void* wlan_mac_sim_irq_handler(uint32_t irq);
uint32_t wlan_mac_sim_irq_priority(uint32_t irq);
uint32_t wlan_mac_sim_irq_calls(uint32_t irq);
/* Runs fn(p) as an interrupt handler (the firmware's "in interrupt" test is true inside). */
void wlan_mac_sim_run_isr(void (*fn)(void* p), void* p);
/* Context switches requested by writes of ICSR. */
uint32_t wlan_mac_sim_yields(void);

/* General timers armed through the ROM: the last count given for a timer register, and how
 * often it was armed. */
uint32_t wlan_mac_sim_timer_count(uint16_t timer_reg);
uint32_t wlan_mac_sim_timer_arms(uint16_t timer_reg);
/* The virtual clock moves on (as DelayUs): timers that expire raise their interrupt. */
void wlan_mac_sim_advance_us(uint32_t us);

/* The beacon source: an access point whose beacons come every interval_tu x 1024 us, offset_us
 * after each TBTT with a uniform jitter of +- jitter_us. Each beacon raises the beacon-early
 * status (0x136 bit 0) at the TBTT less the window the firmware programmed in 0x558 (ms) and
 * 0x5B1 bits 0-2 (eighths), the TBTT status (bit 1) at the TBTT and the beacon-received status
 * (bit 2) at its arrival; the clock moves from event to event (the timers due between expire at
 * their time). The interval goes to 0x554. 0: the source is off. */
void wlan_mac_sim_beacon_source(uint16_t interval_tu, int32_t offset_us, uint32_t jitter_us,
                                uint32_t seed);
/* The access point's timing moves (from the next beacon on). */
void wlan_mac_sim_beacon_offset(int32_t offset_us);
/* Runs count beacons; returns the clock after the last. */
uint64_t wlan_mac_sim_run_beacons(uint32_t count);
/* 32-bit writes of the SCB window (interrupt controller, SysTick, SCB, MPU), in order. */
size_t wlan_mac_sim_scb_log_count(void);
uint32_t wlan_mac_sim_scb_log_addr(size_t index);
uint32_t wlan_mac_sim_scb_log_value(size_t index);
void wlan_mac_sim_scb_log_clear(void);

/* The coexistence timer (InitBTCoexTimer): its last period in us; at its expiry it raises
 * general timer 6's FT status (0x13F bit 7). */
uint32_t wlan_mac_sim_coex_timer_us(void);

/* The TX report counters of a MAC id behind its rate registers (0x400B0100 + 16 x macid:
 * +6 16-bit total, +8 drops, +10 16-bit first-attempt count, +12..+15 the counts after 1, 2,
 * 3 and 4 or more retries). The feeder adds a report as the MAC does; a counter that reaches
 * its maximum stops there and raises the counter-full status (0x137 bit 4). */
typedef struct {
    uint16_t total;
    uint8_t drop;
    uint16_t rty[5];
} wlan_txrpt_counts;
void wlan_mac_sim_txrpt_feed(uint8_t macid, const wlan_txrpt_counts* p_counts);
/* A routine the model calls after every DelayUs (the test's hardware that answers a self-test:
 * it raises the bits the test waits for); NULL: none. The reset removes it. */
typedef void (*wlan_sim_delay_hook_fn)(void);
void wlan_mac_sim_set_delay_hook(wlan_sim_delay_hook_fn fn);

/* ---- the RTOS layer and the platform services ------------------------------------------- */
void wlan_rtos_sim_fail_task(const char* p_name); /* the next creation of that name fails */
void wlan_rtos_sim_set_ipc_message(uint32_t channel, uint32_t msg);
int32_t wlan_rtos_sim_wakelock(uint32_t lock); /* acquired minus released */
uint32_t wlan_rtos_sim_clock(uint32_t ctrl);   /* function bits switched on */
/* The n-th software-timer creation (or period change) from now is refused (1 = the next). */
void wlan_rtos_sim_fail_timer_create(uint32_t nth);
void wlan_rtos_sim_fail_timer_period(uint32_t nth);
/* Software timers that exist, and whether one is running. */
uint32_t wlan_rtos_sim_timer_count(void);
/* Everything DiagPrintf printed since the reset (and a clear). */
const char* wlan_rtos_sim_printed(void);
void wlan_rtos_sim_clear_printed(void);
/* With on, each IPC message is handed out once; later reads of the channel see
 * WLAN_SIM_IPC_NONE until the next message. The reset switches it off. */
#define WLAN_SIM_IPC_NONE 0xFFFFFFFFu
void wlan_rtos_sim_ipc_consume(int on);
/* 1 with the stack depth (words) and priority of the task created under that name, else 0. */
int wlan_rtos_sim_task_info(const char* p_name, uint32_t* p_stack_words, uint32_t* p_priority);

/* ---- the mask-ROM stand-in's record ---------------------------------------------------- */
/* Calls, in order, as "Name" or "Name(a,b,...)" with the arguments in hex (the text stays
 * valid until the calling thread's next wlan_rom_sim_call). */
size_t wlan_rom_sim_call_count(void);
const char* wlan_rom_sim_call(size_t index);
/* Calls whose text begins with p_prefix. */
size_t wlan_rom_sim_count(const char* p_prefix);
void wlan_rom_sim_clear(void);
/* Adds a call of another stand-in to the same record, in order. */
void wlan_rom_sim_note(const char* p_text);
/* The TX queues the ROM's emptiness check reports (busy: not empty). */
void wlan_rom_sim_set_tx_busy(int busy);
/* 1 while the software timer runs, with the count-downs left; 0 when stopped. */
int wlan_rom_sim_sw_timer(uint8_t id, uint32_t* p_left);
/* Receives each record IssueC2HPKT hands to the host (NULL: none). */
typedef void (*wlan_c2h_sink_fn)(const C2H_EVT_HDR* p_record, void* p_ctx);
void wlan_rom_sim_set_c2h_sink(wlan_c2h_sink_fn fn, void* p_ctx);

/* ---- the MAC's DMA engine of the application core's bus (wlan_mac_dma_sim.cpp) -------------
 * Off after the reset. On: status words 0 (0x0B4) and 1 (0x3E8) become write-1-to-clear, and a
 * write of a transmit ring's host index (0x3A0 VO, 0x3A4 VI, 0x3A8 BE, 0x3AC BK, 0x3B0 MGNT,
 * 0x3B8 H0; the ring's buffer descriptors at the address in 0x318, 0x320, 0x328, 0x330, 0x310,
 * 0x340) makes the engine take each descriptor from its hardware index up to the host index:
 * it gathers blocks 1-3 (word pairs 2i/2i+1: length in bits 0-15, address; a zero length ends
 * the frame), keeps the frame and the 40-byte transmit descriptor of block 0 in its capture,
 * clears the own bit, advances the hardware half (bits 16-26) and raises the ring's TX-done bit
 * in status 1 (VO 0x04, VI 0x08, BE 0x10, BK 0x20, MGNT 0x40, H0 0x100). Bit 4 of byte 0x383
 * sends descriptor 0 of the beacon ring (0x308) and raises 0x00080000 in status 0. Descriptors
 * hold 32-bit addresses of the test's memory: the engine runs in 32-bit builds only (elsewhere
 * the fault handler is called). While held, the engine leaves the rings alone. */
void wlan_mac_sim_dma_enable(int on);
void wlan_mac_sim_dma_hold(int hold);
/* Runs the engine on every ring now (after a hold). */
void wlan_mac_sim_dma_run(void);
/* Descriptors per ring (4 unless set). */
void wlan_mac_sim_dma_ring_size(uint32_t entries);

typedef struct {
    uint32_t ring;          /* 0-6 */
    uint32_t slot;          /* the descriptor's index */
    uint32_t txbd[8];       /* the buffer descriptor as the engine found it */
    uint8_t txdesc[40];     /* block 0 */
    uint32_t len;           /* the frame's length */
    const uint8_t* p_frame; /* valid until the reset */
} wlan_dma_tx_t;
size_t wlan_mac_sim_dma_tx_count(void);
int wlan_mac_sim_dma_tx(size_t index, wlan_dma_tx_t* p_out);
/* Frames taken from now on also go to a pcap file (wlan_pcap.h); NULL closes it. 0: failed. */
int wlan_mac_sim_dma_pcap(const char* p_path);

/* The receive injector: writes the 24-byte receive descriptor (layout of wlx_dp.h), the driver
 * information and shift bytes and the frame into the buffer of the next receive descriptor (at
 * the hardware half of 0x3B4, descriptors at the address in 0x338), stamps the 13-bit tag (the
 * engine's count, plus tag_skew), advances the hardware half, raises 0x00800000 in status 0 and
 * 0x01 in status 1 (0x02 for an overflow). pkt_len 0 takes the frame's length. */
typedef struct {
    uint16_t pkt_len;
    uint8_t crc_err;
    uint8_t icv_err;
    uint8_t drvinfo_units; /* of 8 bytes */
    uint8_t shift_sz;
    uint8_t physt;
    uint8_t frag_num;
    uint8_t mfrag;
    uint8_t rpt_type;
    uint8_t overflow;
    int16_t tag_skew;
} wlan_dma_rx_opts_t;
int wlan_mac_sim_dma_inject(const uint8_t* p_frame, uint32_t len, const wlan_dma_rx_opts_t* p_opts);
/* The tag the next injection stamps. */
void wlan_mac_sim_dma_set_rx_tag(uint16_t tag);

/* ---- the low-power core's receive FIFO and reserved-page transmissions (wlan_wow_sim.cpp) --
 * The receive injector writes, at the FIFO's write position (0x11C, 16 bits), a 24-byte receive
 * descriptor (bits 0-13 of bytes 0-1 the length, which counts the 4-byte FCS the injector
 * appends; byte 2 the driver-information size in 8-byte units; byte 3 bits 0-1 the shift; byte
 * 15 the wake flags; byte 16 the wake-pattern index), the driver information, the shift bytes,
 * the frame and its FCS, wrapping at the FIFO boundary (0x116; 0x3FFF when 0), then moves the
 * write position by the 8-byte-aligned size, counts the packet in 0x287, reports the receive DMA
 * idle (0x286 bit 1) and raises RX done (0x134 bit 3). A read pointer (0x11E) of an empty FIFO
 * follows the write position. A drop (a write of 0x286 with bit 0 set, the new read pointer in
 * 0x284) frees the packets before that pointer, moves 0x11E to it and lowers 0x287. Returns the
 * packet's position, or -1 when the FIFO has no room. */
typedef struct {
    uint8_t drvinfo_units;    /* of 8 bytes */
    uint8_t shift;            /* 0-3 */
    uint8_t wake_flags;       /* descriptor byte 15 */
    uint8_t pattern_idx;      /* descriptor byte 16 */
    const uint8_t* p_drvinfo; /* drvinfo_units x 8 bytes, or NULL for zeros */
} wlan_rx_inject_opts_t;
int32_t wlan_mac_sim_rx_inject(const uint8_t* p_frame, uint32_t len,
                               const wlan_rx_inject_opts_t* p_opts);
/* Packets the drops freed since the reset. */
uint32_t wlan_mac_sim_rx_dropped(void);
/* The injector's first form (the RCU build's tests use it): an empty FIFO with the boundary
 * and the next packet's position, the receive DMA idle; a frame received (0: no room); the
 * packets pending. */
typedef wlan_rx_inject_opts_t wlan_wow_rx_opts_t;
void wlan_mac_sim_wow_rx_reset(uint16_t boundary, uint16_t start);
int wlan_mac_sim_wow_rx(const uint8_t* p_frame, uint32_t len, const wlan_wow_rx_opts_t* p_opts);
uint32_t wlan_mac_sim_wow_rx_pending(void);

/* The transmit capture: a write of 0x20 to 0x4008041F sends the page last readied through the
 * ROM (IssueRsvdPagePacketSetting); the ROM's page senders (IssueNullData) send their page.
 * Each sent frame is taken from 40 bytes into its page, its length from bytes 0-1 of the
 * transmit descriptor at the page's start (little-endian), and kept as it stood then. */
typedef struct {
    uint8_t page;
    uint32_t len;
    const uint8_t* p_frame; /* valid until the reset */
    uint64_t time_us;
} wlan_tx_frame_t;
size_t wlan_mac_sim_tx_count(void);
int wlan_mac_sim_tx_frame(size_t index, wlan_tx_frame_t* p_out);
/* Sends the frame of a page now (the ROM's senders use it). */
void wlan_mac_sim_tx_page(uint8_t page);
/* The page IssueRsvdPagePacketSetting readied last. */
void wlan_mac_sim_tx_prepared(uint8_t page);
/* Frames sent from now on also go to a pcap file (wlan_pcap.h); NULL closes it. 0: failed. */
int wlan_mac_sim_tx_pcap(const char* p_path);

#ifdef __cplusplus
}
#endif

#endif
