/*
 * netapps_dongle: the audio-dongle link application (the wvd_ module).
 *
 * Start-up brings the soft access point "sample_dongle" up on an automatically chosen channel
 * in a 10 MHz channel, then the task becomes the music transmitter. Admission (a timer every
 * 1000 ms) takes the first associated client as the headset; the uplink check drops it after
 * five silent seconds; the downlink check stops the music when the audio side falls silent.
 *
 * Semaphores and mutexes are the OS layer's message queues of one-byte tokens: a semaphore
 * starts empty, a mutex holds its one token while free. Console lines go through DiagPrintf.
 */
#include "netapps_dongle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os_layer.h"
#include "wlan_phy.h"
#include "wlan_rtos.h"
#include "wlx_dp.h"
#include "wvd_ap_setting.h" /* ZOR_WVD_AP_PASSPHRASE, the build option's initial setting */
#include "wvd_sdk.h"

/* Runs the dongle side of an audio link: music goes out as hand-built 802.11 frames and microphone
   frames come in. wvd_in_music_queue fills a bounded pool, the loop at the end of wvd_init drains
   it, and wvd_wifi_tx_hdl builds and sends the frames under tx_mutex. Received frames pass
   wvd_wifi_rx_mgnt, which fills the microphone ring or wakes the sync task. The connect and uplink
   timers hand the link over to each other, and the connected flag they set gates the senders.
   wvd_adapter_init must run before all of this, since it creates the semaphores, mutexes and
   queues. */
#define WVD_PRINT DiagPrintf
#define WVD_IFNAME "wlan0"
#define WVD_SEMA_DEPTH 64u
#define WVD_TASK_STACK 1024u
#define WVD_TASK_PRIO 2u
#define WVD_BCN_IE_ID 0x31u
#define WVD_FRAME_MAX WVD_LEN_MUSIC
#define WVD_MIN_RX_LEN 42u
#define WVD_MIN_MIC_LEN (WVD_OFF_BODY + 2u + WVD_AUDIO_BYTES)
#define WVD_MUSIC_HOLD_STEP 350

static const char wvd_ssid[] = "sample_dongle";
static const char wvd_tag[7] = {'q', 'u', 'e', 'n', 'l', 'o', 'r'};
static const char wvd_kv_headset[] = "headset_mac";

wvd_adapter_t g_wvd_adapter;
uint8_t g_dongle_uac_tx_buf[WVD_RING_SLOTS * WVD_AUDIO_BYTES];
uint8_t g_dongle_mic_rx_buf[WVD_RING_SLOTS * WVD_AUDIO_BYTES];
uint8_t g_dongle_mic_rx_idx;
uint8_t g_vender_tx_buf[WVD_AUDIO_BYTES];
struct timer_list g_check_dl_data;
struct timer_list g_connect_check_timer;
struct timer_list g_check_ul_data;
struct timer_list g_acs_timer;
uint8_t g_pair_profile[WVD_PROFILE_LEN];
char wvd_channel[4];

_Static_assert(sizeof ZOR_WVD_AP_PASSPHRASE <= 64, "a WPA2 passphrase has at most 63 characters");
static char wvd_passphrase[64] = ZOR_WVD_AP_PASSPHRASE;
static uint8_t wvd_frame[WVD_FRAME_MAX];     /* built under tx_mutex */
static int wvd_music_loop_cnt;               /* held-back music frames */
static uint16_t wvd_ul_last_seq;             /* rx_seq at the last uplink check */
static uint32_t wvd_ul_loss_cnt;             /* uplink checks without a new frame */
static uint8_t wvd_cmd_buf[WVD_CMD_BUF_LEN]; /* the command task's relay buffer */

/* ---- semaphores and mutexes ---------------------------------------------------------------- */

static wvd_sema_t sema_create(uint32_t depth, uint32_t initial)
{
    void* q = NULL;
    const uint8_t token = 1;
    uint32_t i;
    if (!os_msg_queue_create(&q, "wvd_sema", depth, 1)) return NULL;
    for (i = 0; i < initial; i++) os_msg_send(q, &token, 0);
    return q;
}

/* The send does not wait: when the queue is already full of tokens, the give is lost and the giver
   is not held up. */
static void sema_give(wvd_sema_t s)
{
    const uint8_t token = 1;
    if (s) os_msg_send(s, &token, 0);
}

/* Returns nonzero once a token has been taken; a NULL handle returns 0 at once instead of waiting. */
static int sema_take(wvd_sema_t s)
{
    uint8_t token = 0;
    return s && os_msg_recv(s, &token, OS_WAIT_FOREVER);
}

/* Not recursive: the single token is gone after the first take, so a task that takes the same
   mutex twice waits forever. Do not call a function that takes a mutex from a section that already
   holds it. */
#define mutex_take(m) ((void)sema_take(m))
#define mutex_give(m) sema_give(m)

/* ---- settings ------------------------------------------------------------------------------ */

int wvd_set_ap_passphrase(const char* passphrase)
{
    size_t n;
    if (!passphrase) return -1;
    n = strlen(passphrase);
    /* Accepts 8 to 63 characters; a refused passphrase leaves the present one in place. wvd_init
       reads the buffer during start-up, so a change has to be made before that to be used there. */
    if (n < 8 || n >= sizeof wvd_passphrase) return -1;
    memcpy(wvd_passphrase, passphrase, n + 1);
    return 0;
}

/* Handlers take a plain void pointer, so each gets a writable copy that lives only until the
   handler returns. Text beyond 63 characters is cut off; a passphrase of the full 63 still fits. */
static void at_command(void (*handler)(void*), const char* text)
{
    char arg[64];
    size_t n = strlen(text);
    if (n >= sizeof arg) n = sizeof arg - 1;
    memcpy(arg, text, n);
    arg[n] = '\0';
    handler(arg);
}

/* ---- start-up ------------------------------------------------------------------------------- */

static void wvd_init_body(void* param)
{
    (void)param;
    wvd_init();
}

/* wvd_init ends in an endless loop, so it gets a task of its own and the caller can go on. */
void wvd_init_task(void)
{
    if (!rtos_task_create(NULL, "wvd_init", wvd_init_body, NULL, WVD_TASK_STACK, WVD_TASK_PRIO))
        WVD_PRINT("\n\r%s xTaskCreate(wv_dongle_wifi_init) failed\n", __func__);
}

/* Starts the state from zero, including the counters kept outside the adapter record. It
   overwrites the queue handles, so it has to run before the tasks, timers and receive handler that
   use them. */
void wvd_adapter_init(void)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    memset(a, 0, sizeof *a);
    /* Stopped is the starting state, so that the first music goes through the hold in
       music_may_go. */
    a->music_stopped = 1;
    wvd_music_loop_cnt = 0;
    wvd_ul_last_seq = 0;
    wvd_ul_loss_cnt = 0;
    g_dongle_mic_rx_idx = 0;
    a->music_sema = sema_create(WVD_SEMA_DEPTH, 0);
    a->mic_sema = sema_create(WVD_SEMA_DEPTH, 0);
    a->cmd_sema = sema_create(WVD_SEMA_DEPTH, 0);
    a->sync_sema = sema_create(WVD_SEMA_DEPTH, 0);
    a->tx_mutex = sema_create(1, 1);
    a->cmd_mutex = sema_create(1, 1);
    a->music_mutex = sema_create(1, 1);
    /* These four queues carry pointers, not packets: whoever receives a pointer owns that block
       until it is sent on or freed. */
    os_msg_queue_create(&a->cmd_queue, "wv dongle cmd queue", WVD_CMD_POOL, sizeof(void*));
    os_msg_queue_create(&a->cmd_pre_queue, "wv dongle cmd pre queue", WVD_CMD_POOL, sizeof(void*));
    os_msg_queue_create(&a->music_ready_queue, "wv dongle music queue", WVD_MUSIC_POOL,
                        sizeof(void*));
    os_msg_queue_create(&a->music_free_queue, "wv dongle music queue", WVD_MUSIC_POOL,
                        sizeof(void*));
}

void wvd_init(void)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_music_pkt_t pkt;
    wvd_tx_desc_t desc;

    wifi_off();
    wifi_on(WLX_MODE_AP);
    wvd_adapter_init();
    qorx_wlan_set_power_limit(0);

    a->channel = (uint32_t)wvd_get_auto_chl();
    WVD_PRINT("info %s, select %d channel \r\n\n", __func__, (int)a->channel);
    /* The modulo keeps the number to three digits, which together with the terminator fill the
       four bytes, as with 149. */
    snprintf(wvd_channel, sizeof wvd_channel, "%u", (unsigned)(a->channel % 1000u));

    at_command(fATW3, wvd_ssid);
    at_command(fATW4, wvd_passphrase);
    at_command(fATW5, wvd_channel);
    at_command(fATWA, "");

    /* The key-value storage has to be ready before mode 0 looks up the stored headset address
       below. */
    vn_kv_init();
    at_command(fATBp, "1");
    wvd_switch_pair_bind_mode(0);
    wvd_wifi_init();
    /* Registered after wvd_adapter_init, because the handler gives semaphores created there.
       Tokens given before the worker tasks exist simply wait in the queue. */
    wifi_reg_event_handler(WVD_EVENT_RX_MGNT, wvd_wifi_rx_mgnt_hdl, NULL);
    wvd_timers_queue_init();

    rtos_task_create(NULL, "wvd_wifi_tx_cmd_task", wvd_wifi_tx_cmd_task, NULL, WVD_TASK_STACK,
                     WVD_TASK_PRIO);
    rtos_task_create(NULL, "wvd_wifi_connect_sync_task", wvd_wifi_connect_sync_task, NULL,
                     WVD_TASK_STACK, WVD_TASK_PRIO);

    /* the music transmitter */
    for (;;) {
        /* One token stands for a pair: wvd_in_music_queue gives it when at least two packets wait,
           and each round sends up to two. A poll that finds nothing is skipped. */
        sema_take(a->music_sema);
        /* Polling comes first in the test, so packets are taken out and dropped while no headset
           is connected instead of waiting there as stale sound. The frame is copied during the
           send, so one local packet can serve both halves of the pair. */
        if (wvd_poll_music_ready_queue(&pkt) == 0 && qorx_wlan_get_wvd_connect_hdst_flag()) {
            desc.data = (uint8_t*)&pkt;
            desc.len = WVD_MUSIC_AIR_LEN;
            desc.timestamp = 0;
            desc.type = WVD_TYPE_MUSIC;
            wvd_wifi_tx_hdl(&desc);
        }
        if (wvd_poll_music_ready_queue(&pkt) == 0 && qorx_wlan_get_wvd_connect_hdst_flag()) {
            desc.data = (uint8_t*)&pkt;
            desc.len = WVD_MUSIC_AIR_LEN;
            /* The second packet carries the time noted when it was queued; the first of the pair
               is sent with 0. */
            desc.timestamp = pkt.tsf;
            desc.type = WVD_TYPE_MUSIC;
            wvd_wifi_tx_hdl(&desc);
        }
    }
}

void wvd_wifi_init(void)
{
    _adapter* padapter = wvd_port_adapter();
    struct dm_struct* dm = wvd_port_dm(padapter);
    uint32_t ac_be;

    qorx_wlan_set_wvd_enable_flag(1);
    wifi_disable_powersave();

    /* wvd_channel must already hold the chosen number, which is why wvd_init fills it before
       calling here. */
    wlx_hal_set_chnl_bw(padapter, (uint8_t)strtoul(wvd_channel, NULL, 10), CHANNEL_WIDTH_10, 0, 0);
    qorx_wlan_set_wvd_bw_10M(1);

    qorx_wlan_set_retry_limit(4);
    qorx_wlan_set_auto_rate_fallback(0x02010101u, 0x02020202u);

    wlx_write32(padapter, 0x444, 0x00080F80u);
    wlx_write32(padapter, 0x448, 0);

    /* Reads back the flag set above, so the 10 MHz setting has to come first; with the flag clear,
       0 would be written. */
    ac_be = qorx_wlan_get_wvd_bw_10M() ? 0x002F3217u : 0u;
    wlx_hal_set_hwreg(padapter, HW_VAR_AC_PARAM_BE, &ac_be);

    wlx_set_indicate_mgnt(1);
    radmx_mac_edcca_state(dm, 0);
    wlx_radmx_ability_ops(padapter, WVD_RADMX_FUNC_CLR, QPM_BB_DIG);
    qpm_set_bb_reg(dm, 0xC50, 0xFF, 0x24);
}

/* Prepares three timers but starts only the connect check. music_may_go starts the downlink check
   with the first music frame, and the connect handler starts the uplink check once a headset is
   admitted. */
void wvd_timers_queue_init(void)
{
    _adapter* padapter = wvd_port_adapter();
    wlx_init_timer(&g_check_dl_data, padapter, wvd_check_dl_data, NULL, "dl_check_timer");
    wlx_init_timer(&g_connect_check_timer, padapter, wvd_check_pair_connect_handler, NULL,
                   "connect_timer");
    wlx_set_timer(&g_connect_check_timer, 1000);
    wlx_init_timer(&g_check_ul_data, padapter, wvd_check_pair_ul_data, NULL, "check_ul_timer");
}

int wvd_get_auto_chl(void)
{
    /* The choice is limited to these six 5 GHz channels. The entries are single bytes, so sizeof
       is also their count. */
    unsigned char channels[] = {149, 153, 157, 161, 165, 100};
    return qorx_get_auto_chl(WVD_IFNAME, channels, (unsigned char)sizeof channels);
}

/* ---- music pool --------------------------------------------------------------------------- */

int wvd_in_music_queue(uint32_t offset)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_music_pkt_t* pkt = NULL;
    int signal;

    /* offset is a byte position in g_dongle_uac_tx_buf. Subtracting on the constant side avoids a
       sum that could wrap for a huge offset; the last accepted value is the start of the final
       slot. */
    if (offset > sizeof g_dongle_uac_tx_buf - WVD_AUDIO_BYTES) return -1;
    mutex_take(a->music_mutex);
    /* A packet comes from the free list, else from the heap while fewer than WVD_MUSIC_POOL exist,
       else from the head of the ready queue. Outside the locked sections the two counters add up
       to the packets in existence, so heap use stays bounded and a slow transmitter loses the
       oldest sound, not the newest. */
    if (a->music_free_num > 0 && os_msg_recv(a->music_free_queue, &pkt, 0)) {
        a->music_free_num--;
    } else if (a->music_ready_num + a->music_free_num < WVD_MUSIC_POOL) {
        pkt = (wvd_music_pkt_t*)os_mem_zalloc(0, sizeof *pkt);
    } else if (a->music_ready_num > 0 && os_msg_recv(a->music_ready_queue, &pkt, 0)) {
        a->music_ready_num--; /* the oldest waiting packet gives way */
    }
    if (!pkt) {
        mutex_give(a->music_mutex);
        WVD_PRINT("\n\rerror %s, Message malloc failed!!! \r\n\n\r", __func__);
        return -1;
    }
    /* Numbers are given on entry, so a packet that later gives way leaves a gap in the sequence. */
    a->music_seq++;
    pkt->music_seq = a->music_seq;
    memcpy(pkt->audio, g_dongle_uac_tx_buf + offset, WVD_AUDIO_BYTES);
    pkt->tsf = wlx_get_tsf_low(wvd_port_adapter(), 0);
    pkt->flag = 0;
    /* At this point the packet is in neither queue and in neither counter, so a refused send has
       to free it here. */
    if (!os_msg_send(a->music_ready_queue, &pkt, 0)) {
        os_mem_free(pkt);
        mutex_give(a->music_mutex);
        return -1;
    }
    a->music_ready_num++;
    /* A single waiting packet gives no token; it waits for the next one. The count is read under
       the mutex, but the token is given after the release, so that the woken transmitter does not
       run straight into a held mutex. */
    signal = a->music_ready_num >= 2;
    mutex_give(a->music_mutex);
    if (signal) sema_give(a->music_sema);
    return 0;
}

/* Copies the oldest packet out and recycles its block within one locked section, so the caller
   never holds pool memory. Returns -1 and leaves packet untouched when nothing waits. */
int wvd_poll_music_ready_queue(wvd_music_pkt_t* packet)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_music_pkt_t* pkt = NULL;

    mutex_take(a->music_mutex);
    if (a->music_ready_num == 0 || !os_msg_recv(a->music_ready_queue, &pkt, 0)) {
        mutex_give(a->music_mutex);
        return -1;
    }
    a->music_ready_num--;
    memcpy(packet, pkt, WVD_MUSIC_AIR_LEN);
    /* Copied by itself, so that the time reaches the caller whether or not WVD_MUSIC_AIR_LEN
       covers it. */
    packet->tsf = pkt->tsf;
    /* A block the free list cannot take is released to the heap, and the counters then allow a new
       one to be allocated. */
    if (a->music_free_num >= WVD_MUSIC_POOL || !os_msg_send(a->music_free_queue, &pkt, 0))
        os_mem_free(pkt);
    else
        a->music_free_num++;
    mutex_give(a->music_mutex);
    return 0;
}

/* ---- command pool ------------------------------------------------------------------------- */

void wvd_in_uart_cmd_queue(uint8_t code, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    uint8_t* msg = NULL;

    mutex_take(a->cmd_mutex);
    /* Same scheme as the music pool, with cmd_pre_queue as the free list and five-byte messages.
       This function does not wake the command task: the caller gives cmd_sema afterwards, as
       queue_music_cmd does. */
    if (a->cmd_free_num > 0 && os_msg_recv(a->cmd_pre_queue, &msg, 0)) {
        a->cmd_free_num--;
    } else if (a->cmd_queue_num + a->cmd_free_num < WVD_CMD_POOL) {
        msg = (uint8_t*)os_mem_zalloc(0, 5);
        if (!msg) {
            mutex_give(a->cmd_mutex);
            WVD_PRINT("\n\rerror %s, Message malloc failed!!! \r\n\n\r", __func__);
            return;
        }
    } else if (a->cmd_queue_num > 0 && os_msg_recv(a->cmd_queue, &msg, 0)) {
        a->cmd_queue_num--; /* the oldest queued command gives way */
    }
    if (!msg) {
        mutex_give(a->cmd_mutex);
        WVD_PRINT("\n\rerror %s, Message malloc failed!!! \r\n\n\r", __func__);
        return;
    }
    /* All five bytes are written, so a recycled block keeps nothing of its former command. */
    msg[0] = code;
    msg[1] = b1;
    msg[2] = b2;
    msg[3] = b3;
    msg[4] = b4;
    if (!os_msg_send(a->cmd_queue, &msg, 0)) {
        os_mem_free(msg);
        mutex_give(a->cmd_mutex);
        WVD_PRINT("\n\rerror %s, g_wvd_adapter.cmd_queue push fail!!! \r\n\n\r", __func__);
        return;
    }
    a->cmd_queue_num++;
    mutex_give(a->cmd_mutex);
}

/* Empties the whole queue, each message overwriting buf, so the caller ends up with the newest
   command. With an empty queue buf keeps its old content. */
void wvd_uart_cmd_queue_poll(uint8_t* buf)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    uint8_t* msg = NULL;

    mutex_take(a->cmd_mutex);
    while (a->cmd_queue_num > 0 && os_msg_recv(a->cmd_queue, &msg, 0)) {
        a->cmd_queue_num--;
        memcpy(buf, msg, 4);
        if (a->cmd_free_num >= WVD_CMD_POOL || !os_msg_send(a->cmd_pre_queue, &msg, 0))
            os_mem_free(msg);
        else
            a->cmd_free_num++;
    }
    mutex_give(a->cmd_mutex);
}

/* Queues first and gives the token second, so that the command is there when the task wakes. Start
   and stop carry the same parameters and differ in the code alone. */
static void queue_music_cmd(uint8_t code)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_in_uart_cmd_queue(code, 1, a->music_param2, a->music_param1, a->music_param0);
    sema_give(a->cmd_sema);
}

/* ---- vendor sends ---------------------------------------------------------------------------- */

uint8_t wvd_vender_tx_data(const uint8_t* data, uint32_t len)
{
    wvd_tx_desc_t desc;
    /* 0xFF means refused: no data, a length outside 1 to WVD_AUDIO_BYTES, or no headset. 0 means
       handed to wvd_wifi_tx_hdl, not that the headset received it. */
    if (!data || len < 1 || len > WVD_AUDIO_BYTES || !qorx_wlan_get_wvd_connect_hdst_flag())
        return 0xFF;
    /* Cleared first because the full fixed length is sent: 10 bytes of data are followed by zeros,
       not by the rest of the previous message. */
    memset(g_vender_tx_buf, 0, sizeof g_vender_tx_buf);
    memcpy(g_vender_tx_buf, data, len);
    desc.data = g_vender_tx_buf;
    desc.len = WVD_AUDIO_BYTES;
    desc.timestamp = 0;
    desc.type = WVD_TYPE_APP_DATA;
    wvd_wifi_tx_hdl(&desc);
    return 0;
}

uint8_t wvd_vender_tx_cmd(const uint8_t* cmd, uint32_t len)
{
    wvd_tx_desc_t desc;
    if (!cmd || len < 1 || len > WVD_CMD_BUF_LEN || !qorx_wlan_get_wvd_connect_hdst_flag())
        return 0xFF;
    memset(g_vender_tx_buf, 0, sizeof g_vender_tx_buf);
    memcpy(g_vender_tx_buf, cmd, len);
    desc.data = g_vender_tx_buf;
    /* The whole padded buffer is offered, but wvd_wifi_tx_hdl puts at most 14 bytes of it into a
       command frame. */
    desc.len = WVD_CMD_BUF_LEN;
    desc.timestamp = 0;
    desc.type = WVD_TYPE_APP_CMD;
    wvd_wifi_tx_hdl(&desc);
    return 0;
}

/* ---- frames ---------------------------------------------------------------------------------- */

static void put16(uint8_t* p, uint32_t v)
{
    /* Low byte first, whatever the processor's own order: 0x1234 is stored as 0x34, 0x12. */
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static const uint8_t* own_bssid(void)
{
    /* Used while there is no mlme record, so that callers can copy or compare six bytes without a
       test of their own. */
    static const uint8_t none[6] = {0};
    struct mlme_priv* mlme = wvd_port_mlme(wvd_port_adapter());
    return mlme ? get_my_bssid(&mlme->cur_network.network) : none;
}

/* Music: the start is held back while the audio side has just become active; 1 when the frame
 * goes out. */
static int music_may_go(void)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    /* Frames held back below count too, since the downlink check asks whether the audio side
       delivers, not whether frames were sent. */
    a->dl_frame_cnt++;
    /* Done once after wvd_adapter_init; from then on the timer re-arms itself. */
    if (!a->dl_timer_started) {
        a->dl_timer_started = 1;
        wlx_set_timer(&g_check_dl_data, 100);
    }
    if (a->music_stopped == 1 && a->audio_active == 1) {
        /* signed: a parameter below 3 starts at once */
        const int hold = ((int)a->music_param1 - 3) * WVD_MUSIC_HOLD_STEP;
        wvd_music_loop_cnt++;
        /* With music_param1 at 5 the hold is 2 * 350 = 700 frames. It applies only while
           music_start_cnt is 0: after a stop by the downlink check the next active frame restarts
           the music at once, while a lost headset or a pairing change clears the count and brings
           the hold back. */
        if (wvd_music_loop_cnt >= hold || a->music_start_cnt != 0) {
            /* Runs with tx_mutex held. The command task may wake here, but its frame has to wait
               until this call to wvd_wifi_tx_hdl ends. The music frame that triggers the start is
               itself not sent. */
            queue_music_cmd(WVD_CMD_MUSIC_START);
            a->music_stopped = 0;
            a->music_start_cnt++;
            wvd_music_loop_cnt = 0;
            WVD_PRINT("send music start cmd \r\n");
        }
        return 0;
    }
    return 1;
}

/* Builds one frame of the type named in desc and sends it. tx_mutex is held from start to end
   because all senders share wvd_frame and the counters. The data is copied during the call, so
   callers may use local storage. The result is 0 even when nothing goes out. */
int wvd_wifi_tx_hdl(const wvd_tx_desc_t* desc)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    uint8_t* f = wvd_frame;
    uint32_t len = 0;
    uint32_t n;

    mutex_take(a->tx_mutex);
    /* Each UART command gets a new number, skipping 0 on wrap-around; application commands carry
       the current number without advancing it. */
    if (desc->type == WVD_TYPE_UART_CMD) {
        a->cmd_seq++;
        if (a->cmd_seq == 0) a->cmd_seq = 1;
    }
    a->tx_frame_cnt++;

    /* Removes what the last frame left in the header; the cases below set or clear the body bytes
       they send. */
    memset(f, 0, WVD_OFF_BODY);
    /* 802.11 frame control: 0x08 is a data frame, and 0x42 sets From-DS (0x02) and Protected
       (0x40). With From-DS the three addresses are receiver, BSSID and source. */
    f[0] = 0x08;
    f[1] = 0x42;
    memcpy(f + 4, qorx_wlan_get_wvd_pair_hdst_mac(), 6);
    memcpy(f + 10, own_bssid(), 6);
    memcpy(f + 16, own_bssid(), 6);
    put16(f + 24, a->tx_frame_cnt); /* CCMP header: PN0, PN1, reserved, key id with Ext IV */
    f[27] = 0x20;
    memcpy(f + WVD_OFF_TAG, wvd_tag, sizeof wvd_tag);
    f[WVD_OFF_TYPE] = desc->type;

    switch (desc->type) {
        case WVD_TYPE_MUSIC:
            if (!music_may_go()) break;
            f[40] = (uint8_t)desc->timestamp;
            f[41] = (uint8_t)(desc->timestamp >> 8);
            f[42] = (uint8_t)(desc->timestamp >> 16);
            f[43] = (uint8_t)(desc->timestamp >> 24);
            n = desc->len < WVD_MUSIC_AIR_LEN ? desc->len : WVD_MUSIC_AIR_LEN;
            memset(f + 44, 0, WVD_MUSIC_AIR_LEN);
            memcpy(f + 44, desc->data, n);
            len = WVD_LEN_MUSIC;
            break;
        case WVD_TYPE_UART_CMD:
        case WVD_TYPE_APP_CMD:
            memset(f + 40, 0, WVD_LEN_CMD - 40);
            put16(f + 44, a->cmd_seq);
            /* The cap keeps the command within bytes 46 to 59, whatever length the caller gives. */
            n = desc->len < 14u ? desc->len : 14u;
            memcpy(f + 46, desc->data, n);
            len = WVD_LEN_CMD;
            break;
        case WVD_TYPE_APP_DATA:
            memset(f + 40, 0, WVD_LEN_DATA - 40);
            n = desc->len < WVD_AUDIO_BYTES ? desc->len : WVD_AUDIO_BYTES;
            memcpy(f + 42, desc->data, n);
            len = WVD_LEN_DATA;
            break;
        case WVD_TYPE_SYNC:
            /* No payload is read for this type, so desc->data may be NULL, as it is in the sync
               task. */
            f[40] = 0;
            f[41] = 0;
            len = WVD_LEN_SYNC;
            break;
        default:
            break;
    }
    /* A length of 0 marks held-back music or an unknown type, and nothing is sent. The mutex is
       released after the send, because the next caller rewrites the same buffer. */
    if (len) wext_send_mgnt(WVD_IFNAME, (char*)f, (uint16_t)len, 1);
    mutex_give(a->tx_mutex);
    return 0;
}

/* The length is tested before a field is read. A frame passes when the tag, the headset address,
   our BSSID and a new sequence number all fit; it then ends as a token on sync_sema, or as a slot
   in the microphone ring plus a token on mic_sema. */
void wvd_wifi_rx_mgnt(const uint8_t* frame, uint32_t len)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    uint16_t seq;
    uint8_t type;

    /* every frame carries the header, the tag, the type and a sequence */
    if (!frame || len < WVD_MIN_RX_LEN) return;
    if (memcmp(frame + WVD_OFF_TAG, wvd_tag, sizeof wvd_tag) != 0) return;
    /* only the paired headset, in our own network */
    if (memcmp(frame + 4, qorx_wlan_get_wvd_pair_hdst_mac(), 6) != 0) return;
    if (memcmp(frame + 16, own_bssid(), 6) != 0) return;
    type = frame[WVD_OFF_TYPE];
    /* The general minimum covers the fields up to the sequence number. Other types than sync also
       need a full audio block, or the copy below would read past the frame. */
    if (type != WVD_TYPE_SYNC && len < WVD_MIN_MIC_LEN) return;
    seq = (uint16_t)(frame[40] | frame[41] << 8);
    /* Drops a repeat of the last frame. Sync and audio frames share this one number, and the
       uplink check watches it, so both kinds keep the link alive. */
    if (seq == a->rx_seq) return;
    a->rx_seq = seq;
    if (type == WVD_TYPE_SYNC) {
        sema_give(a->sync_sema);
        return;
    }
    /* Slot 2, for example, starts at 2 * WVD_AUDIO_BYTES. The index wraps at WVD_RING_SLOTS, and
       new audio overwrites a slot without asking whether it was read. */
    memcpy(g_dongle_mic_rx_buf + (uint32_t)g_dongle_mic_rx_idx * WVD_AUDIO_BYTES, frame + 42,
           WVD_AUDIO_BYTES);
    sema_give(a->mic_sema);
    g_dongle_mic_rx_idx = (uint8_t)((g_dongle_mic_rx_idx + 1u) % WVD_RING_SLOTS);
}

void wvd_wifi_rx_mgnt_hdl(char* buf, int buf_len, int flags, void* user_data)
{
    (void)flags;
    (void)user_data;
    /* A negative length turned unsigned would be huge and pass the length check, so it is stopped
       here. */
    if (buf_len > 0) wvd_wifi_rx_mgnt((const uint8_t*)buf, (uint32_t)buf_len);
}

/* ---- worker tasks ---------------------------------------------------------------------------- */

void wvd_wifi_tx_cmd_task(void* param)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_tx_desc_t desc;
    (void)param;
    /* desc points at this buffer for the life of the task, so only the buffer's content changes
       from round to round. */
    memset(wvd_cmd_buf, 0, sizeof wvd_cmd_buf);
    desc.data = wvd_cmd_buf;
    desc.len = sizeof wvd_cmd_buf;
    desc.timestamp = 0;
    desc.type = WVD_TYPE_UART_CMD;
    for (;;) {
        sema_take(a->cmd_sema);
        /* Polled even without a headset, so a command queued while disconnected is used up now and
           not left waiting in the queue for the next one. */
        wvd_uart_cmd_queue_poll(wvd_cmd_buf);
        if (qorx_wlan_get_wvd_connect_hdst_flag()) wvd_wifi_tx_hdl(&desc);
    }
}

void wvd_wifi_connect_sync_task(void* param)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_tx_desc_t desc;
    (void)param;
    desc.data = NULL;
    desc.len = 0;
    desc.timestamp = 0;
    desc.type = WVD_TYPE_SYNC;
    for (;;) {
        /* The answer is sent from this task so that the receive handler only has to give a token
           and does not wait for tx_mutex. */
        sema_take(a->sync_sema);
        if (qorx_wlan_get_wvd_connect_hdst_flag()) wvd_wifi_tx_hdl(&desc);
    }
}

/* ---- pairing and the link watch ------------------------------------------------------------ */

void wvd_switch_pair_bind_mode(uint8_t mode)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    _adapter* padapter = wvd_port_adapter();
    struct mlme_priv* mlme = wvd_port_mlme(padapter);
    uint8_t mac[6] = {0};

    /* Mode 0 looks for a stored headset address, mode 1 opens binding, mode 2 stores the present
       headset and ends binding; other values change nothing. bind_mode 1 means that the next
       admitted client gets stored. The beacon element carries the stored address, or zeros while
       binding. */
    if (mode == 0) {
        /* Only a full six-byte result counts. Otherwise the buffer is cleared again, because a
           short read may have left bytes in it. */
        if (vn_kv_get(wvd_kv_headset, mac, sizeof mac) == (int32_t)sizeof mac) {
            WVD_PRINT("dongle have preload headset mac address !!\r\n");
            a->bind_mode = 0;
        } else {
            WVD_PRINT("dongle don't have preload headset mac address !!\r\n");
            memset(mac, 0, sizeof mac);
            a->bind_mode = 1;
        }
    } else if (mode == 1) {
        a->bind_mode = 1;
    } else if (mode == 2) {
        memcpy(mac, qorx_wlan_get_wvd_pair_hdst_mac(), sizeof mac);
        vn_kv_set(wvd_kv_headset, mac, (int32_t)sizeof mac);
        a->bind_mode = 0;
    } else {
        return;
    }
    if (mlme) wlx_add_bcn_ie(&mlme->cur_network.network, WVD_BCN_IE_ID, mac, sizeof mac);
    update_beacon(padapter, WVD_BCN_IE_ID, NULL, 1);
}

/* Drops the present headset and starts over in the given mode. The flag is cleared first so that
   the senders stop, and the uplink check is cancelled before the connect check starts, so that one
   of the two watches the link at a time. */
void wvd_enter_pair_linkback_mode(uint8_t mode)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    qorx_wlan_set_wvd_connect_hdst_flag(0);
    wvd_softap_del_sta();
    a->music_stopped = 1;
    a->music_start_cnt = 0;
    wlx_cancel_timer(&g_check_ul_data);
    wlx_set_timer(&g_connect_check_timer, 1000);
    wvd_switch_pair_bind_mode(mode);
    at_command(fATBp, mode == 1 ? "0" : "1");
}

/* Each way out arms one timer: the connect check again while the access point is not up or has no
   client, or the uplink check once a client is admitted. */
void wvd_check_pair_connect_handler(void* context)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    wvd_client_list_t clients;
    int mode = 0;
    (void)context;

    if (wext_get_mode(WVD_IFNAME, &mode) < 0 || mode != WVD_IW_MODE_MASTER) {
        qorx_wlan_set_wvd_connect_hdst_flag(0);
        wlx_set_timer(&g_connect_check_timer, 1000);
        return;
    }
    memset(&clients, 0, sizeof clients);
    /* A failed query is treated as no client, so the check simply tries again a second later. */
    if (wifi_get_associated_client_list(&clients, sizeof clients) < 0) clients.count = 0;
    if (clients.count == 0) {
        WVD_PRINT("info %s, wait sta to connect\r\n\n", __func__);
        qorx_wlan_set_wvd_connect_hdst_flag(0);
        wlx_set_timer(&g_connect_check_timer, 1000);
        return;
    }
    /* The address is stored before the flag is raised, because senders test the flag and then
       address their frames with this MAC. Mode 2 below saves the same address. */
    qorx_wlan_set_wvd_pair_hdst_mac(clients.mac_list[0]);
    qorx_wlan_set_wvd_connect_hdst_flag(1);
    WVD_PRINT("info %s, connect sta and enter bind mode \r\n\n", __func__);
    if (a->bind_mode == 1)
        wvd_switch_pair_bind_mode(2);
    else
        at_command(fATBp, "0");
    wlx_set_timer(&g_check_ul_data, 1000);
}

void wvd_check_pair_ul_data(void* context)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    (void)context;
    /* Compares sequence numbers instead of counting frames: one change since the last check is
       enough to clear the losses. */
    if (a->rx_seq != wvd_ul_last_seq) {
        wvd_ul_last_seq = a->rx_seq;
        wvd_ul_loss_cnt = 0;
    } else {
        wvd_ul_loss_cnt++;
    }
    /* Counts 1 to 4 re-arm the timer; the fifth check in a row with the same number falls through
       and gives the headset up. */
    if (wvd_ul_loss_cnt < 5) {
        wlx_set_timer(&g_check_ul_data, 1000);
        return;
    }
    wvd_ul_loss_cnt = 0;
    qorx_wlan_set_wvd_connect_hdst_flag(0);
    /* Together with the cleared start count, this sends the music through the full hold again for
       the next headset. */
    a->music_stopped = 1;
    a->music_start_cnt = 0;
    WVD_PRINT("\n\rerror %s, Headset lost !!! \r\n\n\r", __func__);
    wvd_softap_del_sta();
    wlx_set_timer(&g_connect_check_timer, 100);
    at_command(fATBp, "1");
}

void wvd_check_dl_data(void* context)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    (void)context;
    /* music_may_go has counted the frames since the last run. Testing music_stopped keeps the stop
       command from being repeated in every further silent second. */
    if (a->dl_frame_cnt == 0 && a->music_stopped == 0) {
        queue_music_cmd(WVD_CMD_MUSIC_STOP);
        WVD_PRINT("info %s, music stream stop ! \r\n\n", __func__);
        a->music_stopped = 1;
    }
    a->dl_frame_cnt = 0;
    wlx_set_timer(&g_check_dl_data, 1000);
}

void wvd_softap_del_sta(void)
{
    wvd_client_list_t clients;
    unsigned int i;
    memset(&clients, 0, sizeof clients);
    if (wifi_get_associated_client_list(&clients, sizeof clients) < 0) return;
    /* Keeps the loop within WVD_AP_STA_NUM entries, whatever count was reported. */
    if (clients.count > WVD_AP_STA_NUM) clients.count = WVD_AP_STA_NUM;
    for (i = 0; i < clients.count; i++) wext_del_station(WVD_IFNAME, clients.mac_list[i]);
}

/* ---- channel re-selection ------------------------------------------------------------------ */

void wvd_swtich_clean_channel_task(void* context)
{
    wvd_adapter_t* a = &g_wvd_adapter;
    (void)context;
    /* A channel change is considered only while no audio is active and a headset is connected. */
    if (a->audio_active != 1 && qorx_wlan_get_wvd_connect_hdst_flag()) {
        struct wlxreq req;
        const int best = wvd_get_auto_chl();
        memset(&req, 0, sizeof req);
        memcpy(req.ifr_name, WVD_IFNAME, sizeof WVD_IFNAME);
        req.u.raw[0] = (uint8_t)a->channel;
        qorx_wlan_control(QNLIOCSIWFREQ, &req);
        if (best != (int)a->channel) {
            WVD_PRINT("info %s, select switch channel : %d \r\n\n", __func__, best);
            if (wifi_ap_switch_chl_and_inform((unsigned char)best) == 0) {
                /* Taken over only after the switch succeeded, so that the number and its text form
                   keep naming the channel in use. */
                a->channel = (uint32_t)best;
                snprintf(wvd_channel, sizeof wvd_channel, "%u", (unsigned)(a->channel % 1000u));
                WVD_PRINT("info %s, switch channel success ! \r\n\n", __func__);
                return;
            }
            WVD_PRINT("info %s, switch channel failed ! \r\n\n", __func__);
        }
    }
    wlx_set_timer(&g_acs_timer, 10000);
}

/* ---- pairing profile ----------------------------------------------------------------------- */

static int profile_fields_set(const uint8_t* profile)
{
    /* Bytes 0, 20 and 32 must all be non-zero; a single zero makes the write refuse the profile
       before the flash is touched. */
    return profile[0] != 0 && profile[20] != 0 && profile[32] != 0;
}

int wvd_write_pair_profile(const uint8_t* profile, uint32_t len)
{
    flash_t flash;
    int ok;
    if (!profile || len != WVD_PROFILE_LEN || !profile_fields_set(profile)) return -1;
    memset(&flash, 0, sizeof flash);
    /* The lock covers erase and write as one step, so no other holder of the flash lock gets in
       between. */
    device_mutex_lock(WVD_DEV_LOCK_FLASH);
    /* a sector that was not erased would take the new bytes corrupted */
    ok = flash_erase_sector(&flash, WVD_PROFILE_ADDR) == 1 &&
         flash_stream_write(&flash, WVD_PROFILE_ADDR, WVD_PROFILE_LEN, profile) == 1;
    device_mutex_unlock(WVD_DEV_LOCK_FLASH);
    /* Once the erase has succeeded the former profile is gone, so a failed write does not leave
       the old one in flash. */
    if (!ok) {
        WVD_PRINT("\n\rerror %s, Dongle write pair profile error!!! \r\n\n\r", __func__);
        return -1;
    }
    return 0;
}

int wvd_read_pair_profile(void)
{
    flash_t flash;
    int ok;
    memset(&flash, 0, sizeof flash);
    device_mutex_lock(WVD_DEV_LOCK_FLASH);
    /* The result tells whether the read worked, not whether a profile is there: the content of
       g_pair_profile is not checked here. */
    ok = flash_stream_read(&flash, WVD_PROFILE_ADDR, WVD_PROFILE_LEN, g_pair_profile) == 1;
    device_mutex_unlock(WVD_DEV_LOCK_FLASH);
    if (!ok) {
        WVD_PRINT("\n\rerror %s, Dongle read pair profile error!!! \r\n\n\r", __func__);
        return -1;
    }
    return 0;
}
