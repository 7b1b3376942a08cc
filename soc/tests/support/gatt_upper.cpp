#include "gatt_upper.h"

#include <cstdarg>
#include <cstdio>

#include "att_le.h"
#include "blehost_attrdb.h"

namespace gattup {

std::vector<std::string> calls;

void reset()
{
    calls.clear();
}

__attribute__((format(printf, 1, 2))) static std::string text(const char* f, ...)
{
    char buf[160];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

static void log(std::string s, const uint8_t* p = nullptr, unsigned n = 0)
{
    for (unsigned i = 0; i < n; ++i) s += text(" %02x", p[i]);
    calls.push_back(s);
}

}  // namespace gattup

extern "C" {

void gatt_send_attr_read_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index,
                             uint16_t offset)
{
    gattup::log(gattup::text("read_ind(0x%04x, srv %u, index %u, offset %u)", p_chan->conn_handle,
                             p_srv->index, index, offset));
}

void gatt_send_attr_write_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint8_t type,
                              uint16_t offset, const uint8_t* p_data, uint16_t len)
{
    gattup::log(gattup::text("write_ind(0x%04x, srv %u, index %u, type %u, offset %u)",
                             p_chan->conn_handle, p_srv->index, index, type, offset),
                p_data, len);
}

void gatt_send_cccd_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint16_t bits)
{
    gattup::log(gattup::text("cccd_ind(0x%04x, srv %u, index %u, bits 0x%04x)", p_chan->conn_handle,
                             p_srv->index, index, bits));
}

void gatt_send_dev_data_ind(gatt_chan_t* p_chan, uint8_t op)
{
    gattup::log(gattup::text("dev_data_ind(0x%04x, op %u)", p_chan->conn_handle, op));
}

void gatt_send_exec_write_ind(gatt_chan_t* p_chan, uint8_t flags)
{
    gattup::log(gattup::text("exec_write_ind(0x%04x, flags %u)", p_chan->conn_handle, flags));
}
}

extern "C" {

void gatt_send_discovery_ind(gatt_chan_t* p_chan, uint8_t type, uint16_t cause, uint16_t count,
                             uint16_t elem_len, const uint8_t* p_data)
{
    gattup::log(gattup::text("discovery_ind(0x%04x, type %u, cause 0x%04x, %u x %u)",
                             p_chan->conn_handle, type, cause, count, elem_len),
                p_data, unsigned(count) * elem_len);
}

void gatt_attr_read_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint8_t kind, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data)
{
    gattup::log(gattup::text("read_cmpl(0x%04x, cause 0x%04x, kind %u, handle 0x%04x, offset %u)",
                             p_chan->conn_handle, cause, kind, handle, offset),
                p_data, len);
}

void gatt_cli_write_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint16_t proc, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data)
{
    gattup::log(gattup::text("write_cmpl(0x%04x, cause 0x%04x, proc 0x%04x, handle 0x%04x, "
                             "offset %u)",
                             p_chan->conn_handle, cause, proc, handle, offset),
                p_data, len);
}
}
