// Host-link dispatcher: routes each probe operation of the current slot to its host link.
#include "zor_ep_pc_driver.h"

#include "zor_ep_global.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_usb.h"
#include "zor_ep_usb20.h"
#include "zor_ep_vir_probe.h"

namespace {

const char* const kNotSupported = "Not support operation now!";

#ifndef _WIN32
// USB20 in the Linux build: nothing is sent; operations that return a value return 0, the
// opening and the self-test return 1.
BOOL null_true(void)
{
    return 1;
}
unsigned char null_rd_reg(unsigned int)
{
    return 0;
}
BOOL null_wr_reg(unsigned int, unsigned int)
{
    return 0;
}
BOOL null_burst(unsigned int, unsigned char*, unsigned int)
{
    return 0;
}
BOOL null_sec(spp_sec_tp*)
{
    return 0;
}
BOOL null_wr_2(unsigned int, unsigned int, unsigned int, unsigned int)
{
    return 0;
}
BOOL null_all(zor_ep_pc_dr_tp*)
{
    return 0;
}
unsigned char null_sel(spp_sec_tp*, zor_ep_pc_dr_tp*, unsigned int)
{
    return 0;
}
BOOL null_sel2(spp_sec_tp*, zor_ep_pc_dr_tp*, unsigned int, unsigned int, unsigned char*)
{
    return 0;
}
BOOL null_link_data(spp_sec_tp*, unsigned int, unsigned int)
{
    return 0;
}

const zor_ep_link_ops null_link_ops = {
    "USB20 (none)", null_true, null_true, null_rd_reg, null_wr_reg, null_burst, null_sec,
    null_sec,       null_sec,  null_wr_2, null_all,    null_sel,    null_sel2,  null_link_data,
};
#endif

const zor_ep_link_ops* overrides[ZOR_EP_LINK_COUNT];

const zor_ep_link_ops* builtin_link(zor_ep_link_id id)
{
    switch (id) {
        case ZOR_EP_LINK_USB:
            return &zor_ep_usb_link_ops;
        case ZOR_EP_LINK_NIC:
            return &zor_ep_nic_link_ops;
        case ZOR_EP_LINK_VIRTUAL:
            return &zor_ep_vir_link_ops;
        case ZOR_EP_LINK_USB20:
#ifdef _WIN32
            return &zor_ep_usb20_link_ops;
#else
            return &null_link_ops;
#endif
        default:
            return nullptr;
    }
}

// Ends the program for an operation the chosen link does not carry.
void not_supported(void)
{
    zor_ep_glb_puts(kNotSupported);
    (void)zor_ep_glb_exit(0);
}

// The table of the current route; null (after the message) when the link has no table.
const zor_ep_link_ops* current_link(void)
{
    const zor_ep_link_ops* ops = zor_ep_pc_dr_get_link(zor_ep_pc_dr_route());
    if (ops == nullptr) not_supported();
    return ops;
}

// Route of the two operations that only the USB link and the virtual probe carry (and, in
// the Windows build, the USB 2.0 link). Null after the message for every other route.
const zor_ep_link_ops* narrow_link(void)
{
    int t = zor_ep_cur().if_type;
    if (t != ZOR_EP_IF_USB && t != ZOR_EP_IF_USB20) {
        not_supported();
        return nullptr;
    }
    return current_link();
}

// A batch can hold at most 128 entries; a larger size is a damaged record and is refused.
BOOL batch_ok(const zor_ep_pc_dr_tp* batch)
{
    if (batch == nullptr) return 0;
    if (batch->size <= ZOR_EP_PC_DR_BATCH_MAX) return 1;
    zor_ep_glb_printf("Probe batch of %u entries is larger than %u entries!\n", batch->size,
                      (unsigned)ZOR_EP_PC_DR_BATCH_MAX);
    (void)zor_ep_glb_exit(0);
    return 0;
}

}  // namespace

const zor_ep_link_ops* zor_ep_pc_dr_set_link_override(zor_ep_link_id id, const zor_ep_link_ops* ops)
{
    if (id < 0 || id >= ZOR_EP_LINK_COUNT) return nullptr;
    const zor_ep_link_ops* before = zor_ep_pc_dr_get_link(id);
    overrides[id] = ops;
    return before;
}

const zor_ep_link_ops* zor_ep_pc_dr_get_link(zor_ep_link_id id)
{
    if (id < 0 || id >= ZOR_EP_LINK_COUNT) return nullptr;
    return overrides[id] != nullptr ? overrides[id] : builtin_link(id);
}

zor_ep_link_id zor_ep_pc_dr_route(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    switch (c.if_type) {
        case ZOR_EP_IF_USB:
            return c.virtual_jtag_en ? ZOR_EP_LINK_VIRTUAL : ZOR_EP_LINK_USB;
        case ZOR_EP_IF_USB20:
            return ZOR_EP_LINK_USB20;
        case ZOR_EP_IF_ETHERNET:
            return ZOR_EP_LINK_NIC;
        default:
            return ZOR_EP_LINK_USB;
    }
}

// Calls one entry of the current link; a missing entry ends the program.
#define ZOR_EP_LINK_CALL(getter, entry, fail, ...) \
    do {                                           \
        const zor_ep_link_ops* ops_ = getter();    \
        if (ops_ == nullptr) return fail;          \
        if (ops_->entry == nullptr) {              \
            not_supported();                       \
            return fail;                           \
        }                                          \
        return ops_->entry(__VA_ARGS__);           \
    } while (0)

BOOL zor_ep_pc_dr_init(void)
{
    const zor_ep_link_ops* ops = current_link();
    if (ops == nullptr) return 0;
    if (ops->init == nullptr) {
        not_supported();
        return 0;
    }
    (void)ops->init();
    return 1;
}

BOOL zor_ep_pc_dr_mem_test(void)
{
    const zor_ep_link_ops* ops = current_link();
    if (ops == nullptr) return 0;
    if (ops->mem_test == nullptr) {
        not_supported();
        return 0;
    }
    (void)ops->mem_test();
    return 1;
}

unsigned char zor_ep_pc_dr_rd_reg(unsigned int reg)
{
    ZOR_EP_LINK_CALL(current_link, rd_reg, 0, reg);
}

BOOL zor_ep_pc_dr_set_reg(unsigned int reg, unsigned int value)
{
    ZOR_EP_LINK_CALL(current_link, wr_reg, 0, reg, value);
}

BOOL zor_ep_pc_dr_set_conn_mode(void)
{
    return zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CONN_MODE, ZOR_EP_CONN_MODE_VALUE);
}

BOOL zor_ep_pc_dr_reg_rd_burst(unsigned int first, unsigned char* buf, unsigned int count)
{
    ZOR_EP_LINK_CALL(narrow_link, reg_burst_read, 0, first, buf, count);
}

BOOL zor_ep_pc_dr_mem_rd(unsigned int addr, unsigned int* value)
{
    spp_sec_tp sec = {addr, value, 1, 0};
    ZOR_EP_LINK_CALL(current_link, wr_mem, 0, &sec);
}

BOOL zor_ep_pc_dr_mem_wr(unsigned int addr, unsigned int value)
{
    unsigned int word = value;
    spp_sec_tp sec = {addr, &word, 1, 1};
    ZOR_EP_LINK_CALL(current_link, wr_mem, 0, &sec);
}

BOOL zor_ep_pc_dr_mem_wr_sec(spp_sec_tp* sec)
{
    ZOR_EP_LINK_CALL(current_link, wr_mem, 0, sec);
}

BOOL zor_ep_pc_dr_wr_addr_inc(spp_sec_tp* sec)
{
    if (sec->write) ZOR_EP_LINK_CALL(current_link, block_write, 0, sec);
    ZOR_EP_LINK_CALL(current_link, block_read, 0, sec);
}

namespace {

// Whether the current route is the built-in CH341 link, which can read ahead.
bool usb_reads_ahead()
{
    return zor_ep_pc_dr_route() == ZOR_EP_LINK_USB &&
           zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB) == &zor_ep_usb_link_ops;
}

}  // namespace

BOOL zor_ep_pc_dr_rd_ahead(zor_ep_pc_dr_tp* first, spp_sec_tp* sec)
{
    if (first != nullptr && !batch_ok(first)) return 0;
    if (usb_reads_ahead()) return zor_ep_usb_rd_ahead(first, sec);
    if (first != nullptr && !zor_ep_pc_dr_reg_wr_all(first)) return 0;
    spp_sec_tp rd = *sec;
    rd.write = 0;
    return zor_ep_pc_dr_wr_addr_inc(&rd);
}

BOOL zor_ep_pc_dr_rd_ahead_done(void)
{
    return usb_reads_ahead() ? zor_ep_usb_rd_ahead_done() : 1;
}

BOOL zor_ep_pc_dr_mem_wr_2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                           unsigned int value2)
{
    ZOR_EP_LINK_CALL(current_link, mem_wr_2, 0, addr1, value1, addr2, value2);
}

BOOL zor_ep_pc_dr_reg_wr_all(zor_ep_pc_dr_tp* batch)
{
    if (!batch_ok(batch)) return 0;
    ZOR_EP_LINK_CALL(current_link, wr_all, 0, batch);
}

BOOL zor_ep_pc_dr_mem_wr_all(zor_ep_pc_dr_tp* batch)
{
    return zor_ep_pc_dr_reg_wr_all(batch);
}

unsigned char zor_ep_pc_dr_wr_sel(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int reg)
{
    if (!batch_ok(batch)) return 0;
    ZOR_EP_LINK_CALL(current_link, wr_sel, 0, sec, batch, reg);
}

BOOL zor_ep_pc_dr_wr_sel2(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                          unsigned int count, unsigned char* buf)
{
    if (!batch_ok(batch)) return 0;
    ZOR_EP_LINK_CALL(narrow_link, wr_sel2, 0, sec, batch, first, count, buf);
}

BOOL zor_ep_pc_dr_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    ZOR_EP_LINK_CALL(current_link, wr_link_data, 0, sec, addr, value);
}
