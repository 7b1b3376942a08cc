/*
 * The GATT server's attribute database and ATT request handling (see blehost_attrdb.h).
 */

#include "blehost_attrdb.h"

#include <stddef.h>
#include <string.h>

#include "att_le.h"
#include "blehost_fixpools.h"
#include "blehost_syspools.h"
#include "bt_otp.h"
#include "bt_trace.h"

#define GATT_TRACE(level, ...) BT_TRACE(TRACE_MODULE_GATT, (level), __VA_ARGS__)

#define ATT_FIND_INFO_RSP 0x05
#define ATT_FIND_BY_TYPE_RSP 0x07
#define ATT_READ_BY_TYPE_RSP 0x09
#define ATT_READ_RSP 0x0B
#define ATT_READ_BLOB_RSP 0x0D
#define ATT_READ_BY_GROUP_RSP 0x11
#define ATT_WRITE_RSP 0x13
#define ATT_PREP_WRITE_RSP 0x17
#define ATT_EXEC_WRITE_RSP 0x19

#define ATT_READ_REQ 0x0A
#define ATT_READ_BLOB_REQ 0x0C
#define ATT_READ_BY_TYPE_REQ 0x08
#define ATT_WRITE_REQ 0x12
#define ATT_PREP_WRITE_REQ 0x16
#define ATT_EXEC_WRITE_REQ 0x18

#define GATT_APPL 0xFF /* the value comes from, or goes to, the application */
#define GATT_CCCD 0xFE /* the write is a CCCD's */

gatt_state_t gatt;

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static uint32_t att_fail(uint16_t handle, uint8_t err)
{
    return ((uint32_t)handle << 16) | err;
}

void gatt_db_init(uint16_t srv_count, uint16_t cccd_count)
{
    memset(&gatt, 0, sizeof gatt);
    gatt.srv_count = srv_count > GATT_SRV_MAX ? GATT_SRV_MAX : srv_count;
    gatt.cccd_count = cccd_count > GATT_CCCD_MAX ? GATT_CCCD_MAX : cccd_count;
    gatt.search_mode = 1;
    for (uint16_t i = 0; i < GATT_SRV_MAX; i++) gatt.srv[i].index = i;
    gatt.chan_count = otp.max_link_num > GATT_CHAN_MAX ? GATT_CHAN_MAX : otp.max_link_num;
    for (uint8_t i = 0; i < GATT_CHAN_MAX; i++) gatt.chan[i].index = i;
    gatt.credit_count = GATT_CREDITS_DEFAULT;
    gatt.wl_pending = GATT_WL_NONE;
}

/* ---- lookups --------------------------------------------------------------------------- */

static bool in_srv(const gatt_srv_t* s, uint16_t handle)
{
    return s->used && handle >= s->start && (uint32_t)handle < (uint32_t)s->start + s->count;
}

int32_t gatt_handle_to_srv_num_idx(bool want_srv, uint16_t handle)
{
    int32_t gap = -1;
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        const gatt_srv_t* s = &gatt.srv[i];
        if (in_srv(s, handle)) return want_srv ? i : (int32_t)(handle - s->start);
        if (s->used && handle < s->start && (gap < 0 || s->start < gatt.srv[gap].start)) gap = i;
    }
    if (gatt.search_mode == 0 && gap >= 0) return want_srv ? gap : 0;
    return want_srv ? gatt.srv_count : -1;
}

static gatt_srv_t* srv_of(uint16_t handle)
{
    for (uint16_t i = 0; i < gatt.srv_count; i++)
        if (in_srv(&gatt.srv[i], handle)) return &gatt.srv[i];
    return NULL;
}

const gatt_attr_t* gatt_handle_to_attr(uint16_t handle)
{
    const gatt_srv_t* s = srv_of(handle);
    return s != NULL ? &s->p_table[handle - s->start] : NULL;
}

uint16_t gatt_attr_to_handle(const gatt_attr_t* p_attr)
{
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        const gatt_srv_t* s = &gatt.srv[i];
        if (s->used && p_attr >= s->p_table && p_attr < s->p_table + s->count)
            return (uint16_t)(s->start + (p_attr - s->p_table));
    }
    return 0;
}

bool gatt_attr_is_type16(const gatt_attr_t* p_attr, uint16_t type)
{
    return !(p_attr->flags & ATTRIB_FLAG_UUID_128) && get_u16(p_attr->type) == type;
}

bool gatt_attr_is_service(const gatt_attr_t* p_attr)
{
    return gatt_attr_is_type16(p_attr, GATT_UUID_PRIMARY_SERVICE) ||
           gatt_attr_is_type16(p_attr, GATT_UUID_SECONDARY_SERVICE);
}

bool gatt_attr_is_charact(const gatt_attr_t* p_attr)
{
    return gatt_attr_is_type16(p_attr, GATT_UUID_CHARACTERISTIC);
}

bool gatt_attr_is_client_charact_cfg(const gatt_attr_t* p_attr)
{
    return gatt_attr_is_type16(p_attr, GATT_UUID_CHAR_CLIENT_CONFIG);
}

const gatt_attr_t* gatt_goto_attr(int dir, uint16_t handle, uint16_t type, uint16_t* p_out)
{
    const gatt_srv_t* s = srv_of(handle);
    if (s == NULL) return NULL;
    int32_t idx = handle - s->start;
    if (dir == 0) {
        if (p_out != NULL) *p_out = handle;
        return &s->p_table[idx];
    }
    for (;;) {
        const gatt_attr_t* a = &s->p_table[idx];
        if (gatt_attr_is_type16(a, type)) {
            if (p_out != NULL) *p_out = (uint16_t)(s->start + idx);
            return a;
        }
        if (gatt_attr_is_service(a)) return NULL;
        if (type != GATT_UUID_PRIMARY_SERVICE && gatt_attr_is_charact(a)) return NULL;
        idx += dir;
        if (idx < 0 || idx >= s->count) return NULL;
    }
}

const uint8_t* gatt_get_attr_value_ptr(const gatt_attr_t* p_attr)
{
    if (p_attr->flags & ATTRIB_FLAG_VALUE_INCL) return &p_attr->type[2];
    if (p_attr->flags & ATTRIB_FLAG_VALUE_APPL) return NULL;
    return (const uint8_t*)p_attr->p_value;
}

int gatt_get_charact_prop(const gatt_attr_t* p_decl)
{
    if (p_decl == NULL || !gatt_attr_is_charact(p_decl)) return -1;
    return p_decl->type[2];
}

/* The value's length: a zero-terminated string stored with length 0 counts its zero. */
static uint16_t value_len(const gatt_attr_t* a)
{
    if (a->value_len == 0 && (a->flags & ATTRIB_FLAG_ASCII_Z) &&
        !(a->flags & ATTRIB_FLAG_VALUE_APPL) && a->p_value != NULL)
        return (uint16_t)(strlen((const char*)a->p_value) + 1);
    return a->value_len;
}

static bool value_from_appl(const gatt_attr_t* a)
{
    if (a->flags & ATTRIB_FLAG_VALUE_INCL) return false;
    return (a->flags & ATTRIB_FLAG_VALUE_APPL) || a->p_value == NULL || value_len(a) == 0;
}

static uint8_t uuid_len_of(const gatt_attr_t* a)
{
    return (a->flags & ATTRIB_FLAG_UUID_128) ? 16 : 2;
}

static bool is_last_srv(const gatt_srv_t* s)
{
    for (uint16_t i = 0; i < gatt.srv_count; i++)
        if (gatt.srv[i].used && gatt.srv[i].start > s->start) return false;
    return true;
}

/* The last index of the group that starts at idx: up to the next service declaration. */
static uint16_t group_end_idx(const gatt_attr_t* t, uint16_t count, uint16_t idx)
{
    uint16_t i = (uint16_t)(idx + 1);
    while (i < count && !gatt_attr_is_service(&t[i])) i++;
    return (uint16_t)(i - 1);
}

static uint16_t group_end_handle(const gatt_srv_t* s, uint16_t idx)
{
    uint16_t last = group_end_idx(s->p_table, s->count, idx);
    if (last == s->count - 1 && gatt_attr_is_type16(&s->p_table[idx], GATT_UUID_PRIMARY_SERVICE) &&
        is_last_srv(s))
        return 0xFFFF;
    return (uint16_t)(s->start + last);
}

void gatt_put_end_group_handle(const gatt_srv_t* p_srv, uint8_t* p_out)
{
    put_u16(p_out, group_end_handle(p_srv, 0));
}

/* ---- registration ---------------------------------------------------------------------- */

uint16_t gatt_check_service(const gatt_attr_t* p_table, uint16_t count)
{
    if (p_table == NULL || count == 0) return 0x0C07;
    for (uint16_t i = 0; i < count; i++) {
        const gatt_attr_t* a = &p_table[i];
        if ((a->flags & ATTRIB_FLAG_VALUE_INCL) && !gatt_attr_is_client_charact_cfg(a) &&
            !gatt_attr_is_type16(a, GATT_UUID_CHAR_PRESENTATION) && (a->permissions & 0x70))
            return 0x0C05;
    }
    return 0;
}

gatt_srv_t* gatt_alloc_service(void)
{
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        if (!gatt.srv[i].used) {
            GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_alloc_service: alloc index %d", i);
            gatt.srv[i].index = i;
            return &gatt.srv[i];
        }
    }
    GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_alloc_service: alloc fail");
    return NULL;
}

bool gatt_init_service(gatt_srv_t* p_srv, uint16_t requested)
{
    uint32_t m = 0;
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        const gatt_srv_t* s = &gatt.srv[i];
        if (s == p_srv || !s->used) continue;
        uint32_t last = (uint32_t)s->start + s->count - 1;
        if (last > m) m = last;
    }
    uint32_t start;
    if (gatt.aligned_handles) {
        start = m == 0 ? 1 : (m + 16) & ~15u;
    } else if (requested != 0) {
        if (requested <= m) return false;
        start = requested;
        gatt.search_mode = 0;
    } else {
        start = m + 1;
    }
    /* the service's handles must all lie within the 16-bit handle space */
    if (start + p_srv->count - 1 > 0xFFFF) return false;
    p_srv->start = (uint16_t)start;
    p_srv->used = 1;
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_init_service: start handle 0x%04x", p_srv->start);
    return true;
}

/* ---- permissions ----------------------------------------------------------------------- */

uint8_t gatt_attr_check_perm(const gatt_chan_t* p_chan, uint16_t handle, const gatt_attr_t* p_attr,
                             bool write)
{
    const gatt_attr_t* svc = gatt_goto_attr(-1, handle, GATT_UUID_PRIMARY_SERVICE, NULL);
    if (svc != NULL && !(svc->flags & ATTRIB_FLAG_LE)) return ATT_ERR_NOT_IN_SERVICE;
    /* With no primary declaration before it (a secondary service), the attribute's own
     * permissions are checked all the same. */
    uint32_t perm = p_attr->permissions;
    uint32_t nibble = (write ? perm >> 4 : perm) & 0x0F;
    bool sc = (perm & (write ? GATT_PERM_WRITE_SC : GATT_PERM_READ_SC)) != 0;
    bool author = (nibble & 0x04) != 0;
    uint32_t access = nibble & 0x0B;
    if (access == 0 && !sc && !author)
        return write ? ATT_ERR_WRITE_NOT_PERMITTED : ATT_ERR_READ_NOT_PERMITTED;
    /* each requirement present is checked, alone or combined */
    uint8_t f = p_chan->sec_flags;
    uint32_t level = access & 0x03;
    if (level == 2 && !(f & GATT_SEC_AUTHEN)) return ATT_ERR_INSUFFICIENT_AUTHEN;
    if (level == 3 && !(f & GATT_SEC_MITM)) return ATT_ERR_INSUFFICIENT_AUTHEN;
    if (sc && !(f & GATT_SEC_SC)) return ATT_ERR_INSUFFICIENT_AUTHEN;
    if ((access & 0x08) && !(f & GATT_SEC_ENCRYPT)) return ATT_ERR_INSUFFICIENT_ENCRYPT;
    uint32_t key = (perm >> GATT_PERM_KEY_SIZE_SHIFT) & 0x0F;
    if (key != 0 && key >= p_chan->key_size) return ATT_ERR_INSUFFICIENT_KEY_SIZE;
    if (author && !(p_attr->flags & ATTRIB_FLAG_VALUE_APPL)) return ATT_ERR_INSUFFICIENT_AUTHOR;
    return 0;
}

/* ---- search ---------------------------------------------------------------------------- */

/* The used services in handle order. */
static uint16_t sorted_srvs(gatt_srv_t** out)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        if (!gatt.srv[i].used) continue;
        uint16_t j = n++;
        while (j > 0 && out[j - 1]->start > gatt.srv[i].start) {
            out[j] = out[j - 1];
            j--;
        }
        out[j] = &gatt.srv[i];
    }
    return n;
}

static bool uuid_eq(const gatt_attr_t* a, uint8_t len, const uint8_t* p_uuid)
{
    return uuid_len_of(a) == len && memcmp(a->type, p_uuid, len) == 0;
}

/* The included service of an include declaration: its service entry and declaration index. */
static const gatt_srv_t* include_target(const gatt_attr_t* a, uint16_t* p_idx)
{
    for (uint16_t i = 0; i < gatt.srv_count; i++) {
        const gatt_srv_t* s = &gatt.srv[i];
        if (s->used && s->p_table == (const gatt_attr_t*)a->p_value && a->value_len < s->count) {
            *p_idx = a->value_len;
            return s;
        }
    }
    return NULL;
}

/* Builds the element of one attribute for search types 1-5 and 0x4000 into e; its length,
 * 0 when the attribute does not match. */
static uint16_t build_elem(uint16_t type, bool primary, const gatt_srv_t* s, uint16_t idx,
                           uint8_t uuid_len, const uint8_t* p_uuid, uint8_t* e)
{
    const gatt_attr_t* a = &s->p_table[idx];
    uint16_t h = (uint16_t)(s->start + idx);
    const uint8_t* v;
    uint16_t vlen;
    switch (type) {
        case GATT_SEARCH_GROUP:
            if (!gatt_attr_is_type16(
                    a, primary ? GATT_UUID_PRIMARY_SERVICE : GATT_UUID_SECONDARY_SERVICE))
                return 0;
            v = gatt_get_attr_value_ptr(a);
            vlen = value_len(a);
            if (v == NULL || (vlen != 2 && vlen != 16)) return 0;
            put_u16(e, h);
            put_u16(e + 2, group_end_handle(s, idx));
            memcpy(e + 4, v, vlen);
            return (uint16_t)(vlen + 4);
        case GATT_SEARCH_BY_TYPE_VALUE:
            if (!gatt_attr_is_type16(
                    a, primary ? GATT_UUID_PRIMARY_SERVICE : GATT_UUID_SECONDARY_SERVICE))
                return 0;
            v = gatt_get_attr_value_ptr(a);
            vlen = value_len(a);
            if (v == NULL || vlen != uuid_len || memcmp(v, p_uuid, vlen) != 0) return 0;
            put_u16(e, h);
            put_u16(e + 2, group_end_handle(s, idx));
            return 4;
        case GATT_SEARCH_CHARACT: {
            if (!gatt_attr_is_charact(a) || idx + 1 >= s->count) return 0;
            const gatt_attr_t* val = &s->p_table[idx + 1];
            uint8_t ul = uuid_len_of(val);
            put_u16(e, h);
            e[2] = a->type[2];
            put_u16(e + 3, (uint16_t)(h + 1));
            memcpy(e + 5, val->type, ul);
            return (uint16_t)(5 + ul);
        }
        case GATT_SEARCH_INCLUDE: {
            if (!gatt_attr_is_type16(a, GATT_UUID_INCLUDE)) return 0;
            uint16_t inc_idx;
            const gatt_srv_t* inc = include_target(a, &inc_idx);
            if (inc == NULL) return 0;
            const gatt_attr_t* decl = &inc->p_table[inc_idx];
            put_u16(e, h);
            put_u16(e + 2, (uint16_t)(inc->start + inc_idx));
            put_u16(e + 4,
                    (uint16_t)(inc->start + group_end_idx(inc->p_table, inc->count, inc_idx)));
            if (value_len(decl) == 16) return 6;
            v = gatt_get_attr_value_ptr(decl);
            if (v == NULL) return 6;
            memcpy(e + 6, v, 2);
            return 8;
        }
        case GATT_SEARCH_FIND_INFO: {
            uint8_t ul = uuid_len_of(a);
            put_u16(e, h);
            memcpy(e + 2, a->type, ul);
            return (uint16_t)(2 + ul);
        }
        default:
            return 0;
    }
}

uint8_t gatt_search_attr(gatt_chan_t* p_chan, uint16_t type, bool primary, uint16_t* p_start,
                         uint16_t end, uint8_t uuid_len, const uint8_t* p_uuid, uint16_t* p_count,
                         uint8_t* p_buf, uint16_t* p_space, int16_t* p_elem_len)
{
    gatt_srv_t* order[GATT_SRV_MAX];
    uint16_t n = sorted_srvs(order);
    int32_t elem_len = *p_elem_len; /* -1: not yet fixed */
    uint16_t count = 0;
    uint16_t pos = 0;
    uint8_t result = 0;
    bool stop = false;
    uint8_t e[24];
    for (uint16_t k = 0; k < n && !stop; k++) {
        gatt_srv_t* s = order[k];
        for (uint16_t idx = 0; idx < s->count; idx++) {
            uint32_t h = (uint32_t)s->start + idx;
            if (h < *p_start) continue;
            if (h > end) {
                stop = true;
                break;
            }
            const gatt_attr_t* a = &s->p_table[idx];
            if (type == GATT_SEARCH_BY_TYPE) {
                if (!uuid_eq(a, uuid_len, p_uuid)) continue;
                uint8_t err = gatt_attr_check_perm(p_chan, (uint16_t)h, a, false);
                if (err != 0) {
                    if (count == 0) result = err;
                    stop = true;
                    break;
                }
                if (value_from_appl(a) && !gatt_attr_is_client_charact_cfg(a)) {
                    /* the application supplies this value: stop here, the element length
                     * fixed so far coded as -1 - length (-1 when none is) */
                    *p_start = (uint16_t)h;
                    *p_count = count;
                    *p_space = (uint16_t)(*p_space - pos);
                    *p_elem_len = (int16_t)(-1 - (elem_len < 0 ? 0 : elem_len));
                    p_chan->srv.rsp_pos = (uint16_t)(p_chan->srv.rsp_pos + pos);
                    return 0;
                }
                const uint8_t* v = gatt_get_attr_value_ptr(a);
                uint16_t vlen = value_len(a);
                uint32_t len = 2u + vlen;
                if (elem_len < 0) {
                    if (len > (uint32_t)(*p_space - pos))
                        len = (uint32_t)(*p_space - pos); /* the value is cut */
                    elem_len = (int32_t)len;
                } else if (len != (uint32_t)elem_len || len > (uint32_t)(*p_space - pos)) {
                    stop = true;
                    break;
                }
                if (len < 2) {
                    stop = true;
                    break;
                }
                put_u16(p_buf + pos, (uint16_t)h);
                memcpy(p_buf + pos + 2, v, len - 2);
                pos = (uint16_t)(pos + len);
                count++;
                continue;
            }
            uint16_t len = build_elem(type, primary, s, idx, uuid_len, p_uuid, e);
            if (len == 0) continue;
            if (elem_len < 0) elem_len = len;
            if (len != elem_len || len > *p_space - pos) {
                stop = true;
                break;
            }
            memcpy(p_buf + pos, e, len);
            pos = (uint16_t)(pos + len);
            count++;
        }
    }
    *p_count = count;
    *p_space = (uint16_t)(*p_space - pos);
    *p_elem_len = (int16_t)elem_len;
    p_chan->srv.rsp_pos = (uint16_t)(p_chan->srv.rsp_pos + pos);
    if (result != 0) return result;
    return count == 0 ? ATT_ERR_ATTR_NOT_FOUND : 0;
}

/* ---- read and write -------------------------------------------------------------------- */

uint8_t gatt_read_attr(gatt_chan_t* p_chan, uint16_t handle, uint16_t offset, uint8_t* p_buf,
                       uint16_t* p_len)
{
    const gatt_attr_t* a = gatt_handle_to_attr(handle);
    if (a == NULL) return ATT_ERR_INVALID_HANDLE;
    uint8_t err = gatt_attr_check_perm(p_chan, handle, a, false);
    if (err != 0) return err;
    uint16_t space = *p_len;
    uint8_t tmp[24];
    const uint8_t* v;
    uint16_t vlen;
    if (gatt_attr_is_client_charact_cfg(a)) {
        put_u16(tmp, gatt_get_ccc_bits(true, handle, p_chan->bd));
        v = tmp;
        vlen = 2;
    } else if (gatt_attr_is_charact(a)) {
        const gatt_srv_t* s = srv_of(handle);
        vlen =
            build_elem(GATT_SEARCH_CHARACT, false, s, (uint16_t)(handle - s->start), 0, NULL, tmp);
        if (vlen < 2) return ATT_ERR_UNLIKELY;
        v = tmp + 2;
        vlen = (uint16_t)(vlen - 2);
    } else {
        if (value_from_appl(a)) return GATT_APPL;
        v = gatt_get_attr_value_ptr(a);
        vlen = value_len(a);
    }
    if (offset > vlen) return ATT_ERR_INVALID_OFFSET;
    uint16_t n = (uint16_t)(vlen - offset);
    if (n > space) n = space;
    memcpy(p_buf, v + offset, n);
    *p_len = n;
    return 0;
}

static const gatt_attr_t* decl_of_value(uint16_t handle)
{
    if (handle < 2) return NULL;
    const gatt_srv_t* s = srv_of(handle);
    if (s == NULL || !in_srv(s, (uint16_t)(handle - 1))) return NULL;
    const gatt_attr_t* d = &s->p_table[handle - 1 - s->start];
    return gatt_attr_is_charact(d) ? d : NULL;
}

uint8_t gatt_write_attr(gatt_chan_t* p_chan, uint16_t handle, const uint8_t* p_data, uint16_t len,
                        uint8_t type)
{
    const gatt_attr_t* a = gatt_handle_to_attr(handle);
    if (a == NULL) return ATT_ERR_INVALID_HANDLE;
    uint8_t err = gatt_attr_check_perm(p_chan, handle, a, true);
    if (err != 0) return err;
    const gatt_attr_t* d = decl_of_value(handle);
    if (d != NULL) {
        int prop = gatt_get_charact_prop(d);
        if (type == GATT_WRITE_REQ && !(prop & GATT_CHAR_PROP_WRITE))
            return ATT_ERR_WRITE_NOT_PERMITTED;
        if (type == GATT_WRITE_CMD && !(prop & GATT_CHAR_PROP_WRITE_NO_RSP))
            return ATT_ERR_WRITE_NOT_PERMITTED;
    }
    if (gatt_attr_is_client_charact_cfg(a)) return GATT_CCCD;
    if ((a->flags & ATTRIB_FLAG_VALUE_INCL)
            ? a->value_len == 0
            : ((a->flags & ATTRIB_FLAG_VALUE_APPL) || a->p_value == NULL))
        return GATT_APPL;
    if (len > a->value_len) return ATT_ERR_INVALID_VALUE_LENGTH;
    uint8_t* dst = (a->flags & ATTRIB_FLAG_VALUE_INCL) ? (uint8_t*)(uintptr_t)&a->type[2]
                                                       : (uint8_t*)a->p_value;
    memcpy(dst, p_data, len);
    return 0;
}

/* ---- CCCD table ------------------------------------------------------------------------ */

static gatt_cccd_rec_t* find_ccc(uint16_t handle, const uint8_t* p_bd)
{
    for (uint16_t i = 0; i < gatt.cccd_count; i++) {
        gatt_cccd_rec_t* r = &gatt.cccd[i];
        if (r->used && r->handle == handle && memcmp(r->bd, p_bd, 6) == 0) return r;
    }
    return NULL;
}

uint16_t gatt_get_ccc_bits(bool by_handle, uint16_t handle, const uint8_t* p_bd)
{
    if (!by_handle) {
        uint16_t h = 0;
        const gatt_srv_t* s = srv_of(handle);
        if (s == NULL) return 0;
        /* the CCCD follows the characteristic value, before the next declaration */
        for (uint32_t x = (uint32_t)handle + 1; x < (uint32_t)s->start + s->count; x++) {
            const gatt_attr_t* a = &s->p_table[x - s->start];
            if (gatt_attr_is_charact(a) || gatt_attr_is_service(a)) break;
            if (gatt_attr_is_client_charact_cfg(a)) {
                h = (uint16_t)x;
                break;
            }
        }
        if (h == 0) return 0;
        handle = h;
    }
    const gatt_cccd_rec_t* r = find_ccc(handle, p_bd);
    return r != NULL ? r->bits : 0;
}

int gatt_get_ccc_bits_flags(const gatt_chan_t* p_chan, uint16_t handle)
{
    const gatt_cccd_rec_t* r = find_ccc(handle, p_chan->bd);
    return r != NULL ? r->flags : -1;
}

int gatt_set_ccc_bits(const gatt_chan_t* p_chan, bool client, uint16_t handle, uint16_t bits)
{
    gatt_cccd_rec_t* r = find_ccc(handle, p_chan->bd);
    if (r != NULL) {
        if (!client && (r->flags & GATT_CCCD_FLAG_CLIENT)) return 0;
        if (client && !p_chan->ready) r->flags |= GATT_CCCD_FLAG_CLIENT;
        if (r->bits == bits) return 0;
        r->bits = bits;
        return 1;
    }
    if (bits == 0 && (p_chan->ready || !client)) return 0;
    for (uint16_t i = 0; i < gatt.cccd_count; i++) {
        r = &gatt.cccd[i];
        if (r->used) continue;
        r->used = 1;
        r->flags = (client && !p_chan->ready) ? GATT_CCCD_FLAG_CLIENT : 0;
        memcpy(r->bd, p_chan->bd, 6);
        r->handle = handle;
        r->bits = bits;
        return bits != 0 ? 1 : 0;
    }
    return -1;
}

int gatt_ccc_bits_op(int op, const gatt_chan_t* p_chan, uint16_t* p_out)
{
    int n = 0;
    for (uint16_t i = 0; i < gatt.cccd_count; i++) {
        gatt_cccd_rec_t* r = &gatt.cccd[i];
        if (!r->used || memcmp(r->bd, p_chan->bd, 6) != 0) continue;
        if (op == 0) {
            memset(r, 0, sizeof *r);
        } else if (op == 2 && p_out != NULL) {
            p_out[2 * n] = r->handle;
            p_out[2 * n + 1] = r->bits;
        }
        n++;
    }
    return n;
}

/* ---- requests -------------------------------------------------------------------------- */

void gatt_srv_trans_clear(gatt_chan_t* p_chan)
{
    if (p_chan->srv.p_rsp != NULL) bte_buffer_put(p_chan->srv.p_rsp);
    memset(&p_chan->srv, 0, sizeof p_chan->srv);
}

/* A response buffer of the channel's MTU (its first hdr bytes for the response header). */
static uint8_t* rsp_buffer(gatt_chan_t* p_chan)
{
    return (uint8_t*)bte_buffer_get(bt_sys_pool, p_chan->mtu);
}

static void send_and_free(gatt_chan_t* p_chan, uint8_t* p_buf, uint16_t len)
{
    att_send_pdu(p_chan, p_buf, len);
    bte_buffer_put(p_buf);
}

static void send_simple(gatt_chan_t* p_chan, uint8_t opcode, const uint8_t* p_data, uint16_t len)
{
    uint8_t pdu[GATT_MAX_VALUE_LEN + 8];
    pdu[0] = opcode;
    if (len > 0) memcpy(pdu + 1, p_data, len);
    att_send_pdu(p_chan, pdu, (uint16_t)(len + 1));
}

/* Searches of types 1, 2, 3, 5 and 0x4000, answered at once. */
static uint32_t search_and_answer(gatt_chan_t* p_chan, uint16_t type, bool primary, uint16_t start,
                                  uint16_t end, uint8_t uuid_len, const uint8_t* p_uuid,
                                  uint8_t rsp_opcode, uint8_t hdr)
{
    uint8_t* buf = rsp_buffer(p_chan);
    if (buf == NULL) return att_fail(start, ATT_ERR_INSUFFICIENT_RESOURCES);
    uint16_t space = (uint16_t)(p_chan->mtu - hdr);
    uint16_t count = 0;
    int16_t elem = -1;
    uint16_t s = start;
    p_chan->srv.rsp_pos = 0;
    uint8_t err = gatt_search_attr(p_chan, type, primary, &s, end, uuid_len, p_uuid, &count,
                                   buf + hdr, &space, &elem);
    uint16_t used = p_chan->srv.rsp_pos;
    p_chan->srv.rsp_pos = 0;
    if (err != 0) {
        bte_buffer_put(buf);
        return att_fail(start, err);
    }
    buf[0] = rsp_opcode;
    if (hdr == 2) buf[1] = type == GATT_SEARCH_FIND_INFO ? (elem == 4 ? 1 : 2) : (uint8_t)elem;
    send_and_free(p_chan, buf, (uint16_t)(hdr + used));
    return 0;
}

uint32_t gatt_handle_find_info_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(start, ATT_ERR_UNLIKELY);
    return search_and_answer(p_chan, GATT_SEARCH_FIND_INFO, false, start, end, 0, NULL,
                             ATT_FIND_INFO_RSP, 2);
}

uint32_t gatt_handle_find_by_type_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                      uint16_t type, const uint8_t* p_value, uint16_t len)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(start, ATT_ERR_UNLIKELY);
    if (type != GATT_UUID_PRIMARY_SERVICE && type != GATT_UUID_SECONDARY_SERVICE)
        return att_fail(start, ATT_ERR_UNSUPPORTED_GROUP);
    if (len != 2 && len != 16) return att_fail(start, ATT_ERR_ATTR_NOT_FOUND);
    return search_and_answer(p_chan, GATT_SEARCH_BY_TYPE_VALUE, type == GATT_UUID_PRIMARY_SERVICE,
                             start, end, (uint8_t)len, p_value, ATT_FIND_BY_TYPE_RSP, 1);
}

uint32_t gatt_handle_read_by_type_group(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                        uint8_t uuid_len, const uint8_t* p_uuid)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(start, ATT_ERR_UNLIKELY);
    if (uuid_len != 2) return att_fail(start, ATT_ERR_INVALID_PDU);
    uint16_t t = get_u16(p_uuid);
    if (t != GATT_UUID_PRIMARY_SERVICE && t != GATT_UUID_SECONDARY_SERVICE)
        return att_fail(start, ATT_ERR_UNSUPPORTED_GROUP);
    return search_and_answer(p_chan, GATT_SEARCH_GROUP, t == GATT_UUID_PRIMARY_SERVICE, start, end,
                             0, NULL, ATT_READ_BY_GROUP_RSP, 2);
}

/* Sends the Read By Type Response gathered so far, replacing CCCD values by the client's
 * bits, and ends the transaction. */
static void finish_read_by_type(gatt_chan_t* p_chan)
{
    gatt_srv_trans_t* t = &p_chan->srv;
    uint8_t* buf = t->p_rsp;
    buf[0] = ATT_READ_BY_TYPE_RSP;
    buf[1] = (uint8_t)t->elem_len;
    if (t->uuid_len == 2 && get_u16(t->uuid) == GATT_UUID_CHAR_CLIENT_CONFIG && t->elem_len >= 4) {
        for (uint16_t p = 2; p + t->elem_len <= 2 + t->rsp_pos; p = (uint16_t)(p + t->elem_len))
            put_u16(buf + p + 2, gatt_get_ccc_bits(true, get_u16(buf + p), p_chan->bd));
    }
    att_send_pdu(p_chan, buf, (uint16_t)(2 + t->rsp_pos));
    gatt_srv_trans_clear(p_chan);
}

/* Runs the Read By Type search from start; asks the application when a value is its own. */
static uint32_t read_by_type_run(gatt_chan_t* p_chan, uint16_t start)
{
    gatt_srv_trans_t* t = &p_chan->srv;
    uint16_t s = start;
    uint16_t count = 0;
    uint16_t space = t->rsp_space;
    int16_t elem = t->elem_len;
    uint16_t before = t->rsp_pos;
    uint8_t err =
        gatt_search_attr(p_chan, GATT_SEARCH_BY_TYPE, false, &s, t->end_handle, t->uuid_len,
                         t->uuid, &count, t->p_rsp + 2 + before, &space, &elem);
    t->rsp_space = space;
    if (err == 0 && elem < 0) {
        /* the value of s comes from the application */
        gatt_srv_t* srv = srv_of(s);
        t->elem_len = (int16_t)(elem == -1 ? -1 : -1 - elem);
        t->proc = GATT_PROC_READ_BY_TYPE;
        t->p_srv = srv;
        t->handle = s;
        gatt_send_attr_read_ind(p_chan, srv, (uint16_t)(s - srv->start), 0);
        return 0;
    }
    if (err != 0 && t->rsp_pos == 0) {
        uint16_t h = t->handle;
        gatt_srv_trans_clear(p_chan);
        return att_fail(h, err);
    }
    if (elem > 0) t->elem_len = elem;
    finish_read_by_type(p_chan);
    return 0;
}

uint32_t gatt_handle_read_by_type_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                      uint8_t uuid_len, const uint8_t* p_uuid)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(start, ATT_ERR_UNLIKELY);
    if (uuid_len == 2 && get_u16(p_uuid) == GATT_UUID_CHARACTERISTIC)
        return search_and_answer(p_chan, GATT_SEARCH_CHARACT, false, start, end, 0, NULL,
                                 ATT_READ_BY_TYPE_RSP, 2);
    if (uuid_len == 2 && get_u16(p_uuid) == GATT_UUID_INCLUDE)
        return search_and_answer(p_chan, GATT_SEARCH_INCLUDE, false, start, end, 0, NULL,
                                 ATT_READ_BY_TYPE_RSP, 2);
    gatt_srv_trans_t* t = &p_chan->srv;
    memset(t, 0, sizeof *t);
    t->p_rsp = rsp_buffer(p_chan);
    if (t->p_rsp == NULL) return att_fail(start, ATT_ERR_INSUFFICIENT_RESOURCES);
    t->rsp_space = (uint16_t)(p_chan->mtu - 2);
    t->elem_len = -1;
    t->first_elem_len = -1;
    t->end_handle = end;
    t->handle = start;
    t->uuid_len = uuid_len;
    memcpy(t->uuid, p_uuid, uuid_len);
    t->req_opcode = ATT_READ_BY_TYPE_REQ;
    return read_by_type_run(p_chan, start);
}

uint32_t gatt_handle_read_req(gatt_chan_t* p_chan, uint8_t kind, uint16_t handle, uint16_t offset)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(handle, ATT_ERR_UNLIKELY);
    if (kind > 1) return 0;
    uint8_t* buf = rsp_buffer(p_chan);
    /* Without a buffer the request is still answered, so that the peer's transaction ends. */
    if (buf == NULL) return att_fail(handle, ATT_ERR_INSUFFICIENT_RESOURCES);
    uint16_t len = (uint16_t)(p_chan->mtu - 1);
    uint8_t err = gatt_read_attr(p_chan, handle, kind ? offset : 0, buf + 1, &len);
    if (err == GATT_APPL) {
        gatt_srv_trans_t* t = &p_chan->srv;
        gatt_srv_t* srv = srv_of(handle);
        memset(t, 0, sizeof *t);
        t->proc = kind ? GATT_PROC_READ_BLOB : GATT_PROC_READ;
        t->p_srv = srv;
        t->handle = handle;
        t->offset = kind ? offset : 0;
        t->p_rsp = buf;
        t->rsp_space = (uint16_t)(p_chan->mtu - 1);
        t->req_opcode = kind ? ATT_READ_BLOB_REQ : ATT_READ_REQ;
        gatt_send_attr_read_ind(p_chan, srv, (uint16_t)(handle - srv->start), t->offset);
        return 0;
    }
    if (err != 0) {
        bte_buffer_put(buf);
        return att_fail(handle, err);
    }
    buf[0] = kind ? ATT_READ_BLOB_RSP : ATT_READ_RSP;
    send_and_free(p_chan, buf, (uint16_t)(len + 1));
    return 0;
}

static uint8_t write_cccd(gatt_chan_t* p_chan, uint16_t handle, const uint8_t* p_data, uint16_t len)
{
    if (len == 0 || len > 2) return ATT_ERR_INVALID_VALUE_LENGTH;
    const gatt_attr_t* decl = gatt_goto_attr(-1, handle, GATT_UUID_CHARACTERISTIC, NULL);
    if (decl == NULL) return ATT_ERR_UNLIKELY;
    uint16_t bits = len == 2 ? get_u16(p_data) : p_data[0];
    int prop = gatt_get_charact_prop(decl);
    if (bits >= 4 || ((bits & 1) && !(prop & GATT_CHAR_PROP_NOTIFY)) ||
        ((bits & 2) && !(prop & GATT_CHAR_PROP_INDICATE)))
        return ATT_ERR_CCCD_IMPROPER;
    int r = gatt_set_ccc_bits(p_chan, true, handle, bits);
    if (r < 0) {
        if (!gatt.defer_store && gatt.store_needed) {
            gatt_send_dev_data_ind(p_chan, GATT_STORE_WRITE);
            gatt.store_needed = 0;
        }
        return ATT_ERR_INSUFFICIENT_RESOURCES;
    }
    const gatt_attr_t* a = gatt_handle_to_attr(handle);
    gatt_srv_t* srv = srv_of(handle);
    if (r == 1) {
        gatt.store_needed = 1;
        gatt_send_cccd_ind(p_chan, srv, (uint16_t)(handle - srv->start), bits);
        if (!gatt.defer_store) {
            gatt_send_dev_data_ind(p_chan, GATT_STORE_WRITE);
            gatt.store_needed = 0;
        }
    } else if (a->flags & ATTRIB_FLAG_CCCD_NO_FILTER) {
        gatt_send_cccd_ind(p_chan, srv, (uint16_t)(handle - srv->start), bits);
    }
    return 0;
}

uint32_t gatt_handle_write_req_cmd(gatt_chan_t* p_chan, uint8_t type, uint16_t handle,
                                   const uint8_t* p_data, uint16_t len)
{
    if (type == GATT_WRITE_REQ && p_chan->srv.proc != GATT_PROC_NONE)
        return att_fail(handle, ATT_ERR_UNLIKELY);
    gatt_srv_trans_t saved = p_chan->srv;
    uint8_t err = gatt_write_attr(p_chan, handle, p_data, len, type);
    if (err == GATT_CCCD) err = write_cccd(p_chan, handle, p_data, len);
    if (err == GATT_APPL) {
        gatt_srv_t* srv = srv_of(handle);
        if (type == GATT_WRITE_REQ) {
            memset(&p_chan->srv, 0, sizeof p_chan->srv);
            p_chan->srv.proc = GATT_PROC_WRITE_REQ;
            p_chan->srv.p_srv = srv;
            p_chan->srv.handle = handle;
            p_chan->srv.req_opcode = ATT_WRITE_REQ;
        }
        gatt_send_attr_write_ind(p_chan, srv, (uint16_t)(handle - srv->start), type, 0, p_data,
                                 len);
        if (type != GATT_WRITE_REQ) p_chan->srv = saved;
        return 0;
    }
    if (type != GATT_WRITE_REQ) p_chan->srv = saved;
    if (err != 0) {
        GATT_TRACE(TRACE_LEVEL_ERROR,
                   "!!!gatt_handle_write_req_cmd: type %d, ret %d, handle 0x%04x", type, err,
                   handle);
        return att_fail(handle, err);
    }
    if (type == GATT_WRITE_REQ) send_simple(p_chan, ATT_WRITE_RSP, NULL, 0);
    return 0;
}

uint32_t gatt_handle_prep_write_req(gatt_chan_t* p_chan, uint16_t handle, uint16_t offset,
                                    const uint8_t* p_data, uint16_t len)
{
    if (p_chan->srv.proc != GATT_PROC_NONE) return att_fail(handle, ATT_ERR_UNLIKELY);
    const gatt_attr_t* a = gatt_handle_to_attr(handle);
    if (a == NULL) return att_fail(handle, ATT_ERR_INVALID_HANDLE);
    uint8_t err = gatt_attr_check_perm(p_chan, handle, a, true);
    if (err == 0 && gatt_attr_is_client_charact_cfg(a)) err = ATT_ERR_NOT_IN_SERVICE;
    const gatt_attr_t* d = decl_of_value(handle);
    if (err == 0 && d != NULL && !(gatt_get_charact_prop(d) & GATT_CHAR_PROP_WRITE))
        err = ATT_ERR_WRITE_NOT_PERMITTED;
    if (err != 0) {
        GATT_TRACE(TRACE_LEVEL_ERROR,
                   "!!!gatt_handle_write_req_cmd: type %d, ret %d, handle 0x%04x", GATT_WRITE_PREP,
                   err, handle);
        return att_fail(handle, err);
    }
    if (p_chan->prep_count >= GATT_PREP_QUEUE_MAX) {
        GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_handle_prep_write_req: queue full, handle 0x%04x",
                   handle);
        return att_fail(handle, ATT_ERR_PREP_QUEUE_FULL);
    }
    p_chan->prep_count++;
    gatt_srv_t* srv = srv_of(handle);
    memset(&p_chan->srv, 0, sizeof p_chan->srv);
    p_chan->srv.proc = GATT_PROC_PREP_WRITE;
    p_chan->srv.p_srv = srv;
    p_chan->srv.handle = handle;
    p_chan->srv.offset = offset;
    p_chan->srv.req_opcode = ATT_PREP_WRITE_REQ;
    gatt_send_attr_write_ind(p_chan, srv, (uint16_t)(handle - srv->start), GATT_WRITE_PREP, offset,
                             p_data, len);
    return 0;
}

/* ---- resumption ------------------------------------------------------------------------ */

uint8_t gatt_cause_to_att_error(uint16_t cause)
{
    uint8_t high = (uint8_t)(cause >> 8);
    uint8_t low = (uint8_t)cause;
    if (high != 0x00 && high != 0x04) return ATT_ERR_UNLIKELY;
    if (low >= 0x12 && low <= 0x7F) return ATT_ERR_UNLIKELY;
    return low;
}

static void fail_pending(gatt_chan_t* p_chan, uint8_t err)
{
    uint8_t op = p_chan->srv.req_opcode;
    uint16_t h = p_chan->srv.handle;
    gatt_srv_trans_clear(p_chan);
    att_send_error_rsp(p_chan, op, h, err);
}

void gatt_read_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t len, const uint8_t* p_buf)
{
    gatt_srv_trans_t* t = &p_chan->srv;
    if (t->proc != GATT_PROC_READ && t->proc != GATT_PROC_READ_BLOB &&
        t->proc != GATT_PROC_READ_BY_TYPE)
        return;
    if (cause != 0) {
        fail_pending(p_chan, gatt_cause_to_att_error(cause));
        return;
    }
    if (t->proc != GATT_PROC_READ_BY_TYPE) {
        uint16_t n = len > t->rsp_space ? t->rsp_space : len;
        t->p_rsp[0] = t->proc == GATT_PROC_READ ? ATT_READ_RSP : ATT_READ_BLOB_RSP;
        if (n > 0) memcpy(t->p_rsp + 1, p_buf, n);
        att_send_pdu(p_chan, t->p_rsp, (uint16_t)(n + 1));
        gatt_srv_trans_clear(p_chan);
        return;
    }
    const gatt_attr_t* a = gatt_handle_to_attr(t->handle);
    uint16_t space = t->rsp_space;
    uint32_t elem;
    if (a == NULL) {
        fail_pending(p_chan, ATT_ERR_UNLIKELY);
        return;
    }
    if (a->value_len == 0) {
        elem = 2u + len;
        if (elem > space) elem = space;
    } else {
        if (len != a->value_len) {
            fail_pending(p_chan, ATT_ERR_UNLIKELY);
            return;
        }
        elem = 2u + len;
    }
    if (t->elem_len < 0) t->elem_len = (int16_t)elem;
    if (elem != (uint32_t)t->elem_len || elem > space || elem < 2) {
        finish_read_by_type(p_chan);
        return;
    }
    uint8_t* e = t->p_rsp + 2 + t->rsp_pos;
    put_u16(e, t->handle);
    memcpy(e + 2, p_buf, elem - 2);
    t->rsp_pos = (uint16_t)(t->rsp_pos + elem);
    t->rsp_space = (uint16_t)(space - elem);
    t->proc = GATT_PROC_NONE;
    if (t->handle == 0xFFFF || t->handle >= t->end_handle || t->rsp_space < (uint16_t)elem) {
        finish_read_by_type(p_chan);
        return;
    }
    uint32_t r = read_by_type_run(p_chan, (uint16_t)(t->handle + 1));
    (void)r;
}

void gatt_write_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t handle, uint16_t offset,
                       uint16_t len, const uint8_t* p_data)
{
    gatt_srv_trans_t* t = &p_chan->srv;
    if (t->proc != GATT_PROC_WRITE_REQ && t->proc != GATT_PROC_PREP_WRITE) return;
    if (cause != 0) {
        fail_pending(p_chan, gatt_cause_to_att_error(cause));
        return;
    }
    if (t->proc == GATT_PROC_PREP_WRITE) {
        uint8_t body[GATT_MAX_VALUE_LEN + 4];
        if (len > GATT_MAX_VALUE_LEN) len = GATT_MAX_VALUE_LEN;
        put_u16(body, handle);
        put_u16(body + 2, offset);
        if (len > 0) memcpy(body + 4, p_data, len);
        gatt_srv_trans_clear(p_chan);
        send_simple(p_chan, ATT_PREP_WRITE_RSP, body, (uint16_t)(len + 4));
        return;
    }
    gatt_srv_trans_clear(p_chan);
    send_simple(p_chan, ATT_WRITE_RSP, NULL, 0);
}

void gatt_exec_write_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t handle)
{
    if (cause != 0) {
        att_send_error_rsp(p_chan, ATT_EXEC_WRITE_REQ, handle, gatt_cause_to_att_error(cause));
        return;
    }
    send_simple(p_chan, ATT_EXEC_WRITE_RSP, NULL, 0);
}

/* ---- channels -------------------------------------------------------------------------- */

gatt_chan_t* gatt_alloc_chann(void)
{
    for (uint8_t i = 0; i < gatt.chan_count; i++) {
        gatt_chan_t* c = &gatt.chan[i];
        if (c->used) continue;
        memset(c, 0, sizeof *c);
        c->index = i;
        c->used = 1;
        c->max_mtu = otp.le_max_mtu < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : otp.le_max_mtu;
        c->mtu = ATT_DEFAULT_MTU;
        os_queue_init(&c->free_credits);
        os_queue_init(&c->busy_credits);
        for (uint8_t k = 0; k < gatt.credit_count && k < GATT_CREDITS_MAX; k++)
            os_queue_in(&c->free_credits, &c->credits[k]);
        return c;
    }
    GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_alloc_chann: allocate fail");
    return NULL;
}

gatt_chan_t* gatt_find_chann_by_handle(uint16_t conn_handle)
{
    for (uint8_t i = 0; i < gatt.chan_count; i++)
        if (gatt.chan[i].used && gatt.chan[i].conn_handle == conn_handle) return &gatt.chan[i];
    GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_find_chann_by_handle: handle 0x%04x not found",
               conn_handle);
    return NULL;
}

gatt_chan_t* gatt_find_chann_by_bd(const uint8_t* p_bd)
{
    for (uint8_t i = 0; i < gatt.chan_count; i++)
        if (gatt.chan[i].used && memcmp(gatt.chan[i].bd, p_bd, 6) == 0) return &gatt.chan[i];
    return NULL;
}

void gatt_change_l2c_state(gatt_chan_t* p_chan, uint8_t state)
{
    p_chan->l2c_state = state;
}

void gatt_free_chann(gatt_chan_t* p_chan)
{
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_free_chann: index %d", p_chan->index);
    att_release_chann(p_chan);
    gatt_srv_trans_clear(p_chan);
    if (gatt.store_needed) {
        gatt_send_dev_data_ind(p_chan, GATT_STORE_WRITE);
        gatt.store_needed = 0;
    }
    gatt_free_deferred_msg_ll(p_chan, true);
    memset(&p_chan->cli, 0, sizeof p_chan->cli);
    p_chan->l2c_state = 0;
    if (p_chan->store_requested) return; /* kept until the stored data arrives */
    gatt_ccc_bits_op(0, p_chan, NULL);
    p_chan->used = 0;
}

/* ---- deferred PDUs --------------------------------------------------------------------- */

int gatt_check_defer_msg(const uint8_t* p_pdu, uint16_t len)
{
    if (len == 0) return 0;
    uint8_t op = p_pdu[0];
    if ((op & 0x7F) == 0x52 || op == 0x1B || op == 0x02 || op == 0x03) return 0;
    return 1;
}

bool gatt_save_deferred_msg_ll(gatt_chan_t* p_chan, uint8_t* p_buf, uint8_t flags, uint16_t len,
                               uint16_t offset)
{
    if (p_chan->p_defer != NULL) return false;
    p_chan->p_defer = p_buf;
    p_chan->defer_flags = flags;
    p_chan->defer_len = len;
    p_chan->defer_offset = offset;
    return true;
}

void gatt_free_deferred_msg_ll(gatt_chan_t* p_chan, bool free_buf)
{
    if (p_chan->p_defer != NULL && free_buf && (p_chan->defer_flags & GATT_DEFER_OWNED))
        bte_buffer_put(p_chan->p_defer);
    p_chan->p_defer = NULL;
    p_chan->defer_flags = 0;
    p_chan->defer_len = 0;
    p_chan->defer_offset = 0;
}

void gatt_process_deferred_msg_ll(gatt_chan_t* p_chan)
{
    uint8_t* buf = p_chan->p_defer;
    uint8_t flags = p_chan->defer_flags;
    uint16_t len = p_chan->defer_len;
    uint16_t off = p_chan->defer_offset;
    if (buf == NULL) return;
    p_chan->p_defer = NULL;
    p_chan->defer_flags = 0;
    gatt_ll_receive_data(p_chan, buf + off, len);
    if (p_chan->p_defer != buf && (flags & GATT_DEFER_OWNED)) bte_buffer_put(buf);
}

void gatt_process_deferred_msg(uint16_t conn_handle)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(conn_handle);
    if (c != NULL && c->p_defer != NULL && c->ready) gatt_process_deferred_msg_ll(c);
}

void gatt_ll_receive_data(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len)
{
    if (!p_chan->ready && gatt_check_defer_msg(p_pdu, len)) {
        uint8_t* copy = (uint8_t*)bte_buffer_get(bt_sys_pool, len);
        if (copy == NULL) {
            GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_ll_receive_data: no buffer, opcode 0x%02x",
                       p_pdu[0]);
            return;
        }
        memcpy(copy, p_pdu, len);
        if (!gatt_save_deferred_msg_ll(p_chan, copy, GATT_DEFER_OWNED, len, 0)) {
            GATT_TRACE(TRACE_LEVEL_WARN, "!!*gatt_ll_receive_data: one PDU waits already, 0x%02x",
                       p_pdu[0]);
            bte_buffer_put(copy);
        }
        return;
    }
    att_rx_pdu(p_chan, p_pdu, len);
}

/* ---- client procedures ----------------------------------------------------------------- */

static uint16_t send_req(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len)
{
    return att_send_pdu(p_chan, p_pdu, len) ? 0 : GATT_CAUSE_NO_RESOURCE;
}

uint16_t gatt_discovery(gatt_chan_t* p_chan, uint8_t type, uint16_t start, uint16_t end,
                        uint8_t uuid_len, const uint8_t* p_uuid)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    if (type < 1 || type > 5) return GATT_CAUSE_INVALID_PARAM;
    bool cont = start == 0;
    if (cont) {
        if (c->last_handle == 0xFFFF) {
            gatt_send_discovery_ind(p_chan, type, GATT_CAUSE_ATT | ATT_ERR_ATTR_NOT_FOUND, 0, 0,
                                    NULL);
            return 0;
        }
        start = (uint16_t)(c->last_handle + 1);
        end = c->end_handle;
        uuid_len = (uint8_t)c->uuid_len;
        p_uuid = c->uuid;
    } else if (c->proc != 0) {
        return GATT_CAUSE_BUSY;
    }
    if (start == 0 || start > end) return GATT_CAUSE_INVALID_PARAM;
    uint8_t pdu[24];
    uint16_t len = 7;
    put_u16(pdu + 1, start);
    put_u16(pdu + 3, end);
    switch (type) {
        case 1:
            pdu[0] = 0x10;
            put_u16(pdu + 5, GATT_UUID_PRIMARY_SERVICE);
            break;
        case 2:
            if (uuid_len != 2 && uuid_len != 16) return GATT_CAUSE_INVALID_PARAM;
            pdu[0] = 0x06;
            put_u16(pdu + 5, GATT_UUID_PRIMARY_SERVICE);
            memmove(pdu + 7, p_uuid, uuid_len);
            len = (uint16_t)(7 + uuid_len);
            if (!cont) {
                memcpy(c->uuid, p_uuid, uuid_len);
                c->uuid_len = uuid_len;
            }
            break;
        case 3:
        case 5:
            pdu[0] = 0x08;
            put_u16(pdu + 5, type == 3 ? GATT_UUID_CHARACTERISTIC : GATT_UUID_INCLUDE);
            break;
        default:
            pdu[0] = 0x04;
            len = 5;
            break;
    }
    uint16_t r = send_req(p_chan, pdu, len);
    if (r != 0) return r;
    c->proc = type;
    c->end_handle = end;
    if (!cont) c->last_handle = 0;
    return 0;
}

uint16_t gatt_attr_read(gatt_chan_t* p_chan, uint8_t kind, uint16_t handle, uint16_t offset,
                        uint16_t end, uint8_t uuid_len, const uint8_t* p_uuid)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    if (c->proc != 0) return GATT_CAUSE_BUSY;
    uint8_t pdu[24];
    uint16_t len;
    uint16_t proc = GATT_CLI_READ;
    if (kind == GATT_READ_KIND_READ) {
        pdu[0] = 0x0A;
        put_u16(pdu + 1, handle);
        len = 3;
        offset = 0;
    } else if (kind == GATT_READ_KIND_BLOB) {
        pdu[0] = 0x0C;
        put_u16(pdu + 1, handle);
        put_u16(pdu + 3, offset);
        len = 5;
    } else if (kind == GATT_READ_KIND_BY_UUID && (uuid_len == 2 || uuid_len == 16) && handle != 0 &&
               handle <= end) {
        pdu[0] = 0x08;
        put_u16(pdu + 1, handle);
        put_u16(pdu + 3, end);
        memcpy(pdu + 5, p_uuid, uuid_len);
        len = (uint16_t)(5 + uuid_len);
        proc = GATT_CLI_READ_BY_UUID;
    } else {
        return GATT_CAUSE_INVALID_PARAM;
    }
    uint16_t r = send_req(p_chan, pdu, len);
    if (r != 0) return r;
    c->proc = proc;
    c->last_handle = kind;
    c->handle = handle;
    c->offset = offset;
    return 0;
}

uint16_t gatt_attr_write(gatt_chan_t* p_chan, uint8_t type, uint16_t handle, uint16_t offset,
                         const uint8_t* p_data, uint16_t len)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    uint8_t pdu[GATT_MAX_VALUE_LEN + 8];
    uint16_t hdr = type == GATT_WRITE_PREP ? 5 : 3;
    if (type < GATT_WRITE_REQ || type > GATT_WRITE_PREP) return GATT_CAUSE_INVALID_PARAM;
    if (type != GATT_WRITE_CMD && c->proc != 0) return GATT_CAUSE_BUSY;
    if ((uint32_t)len + hdr > p_chan->mtu) return GATT_CAUSE_INVALID_PARAM;
    pdu[0] = type == GATT_WRITE_REQ ? 0x12 : type == GATT_WRITE_CMD ? 0x52 : 0x16;
    put_u16(pdu + 1, handle);
    if (type == GATT_WRITE_PREP) put_u16(pdu + 3, offset);
    if (len > 0) memcpy(pdu + hdr, p_data, len);
    uint16_t r = send_req(p_chan, pdu, (uint16_t)(hdr + len));
    if (r != 0 || type == GATT_WRITE_CMD) return r;
    c->proc = type == GATT_WRITE_REQ ? GATT_CLI_WRITE_REQ : GATT_CLI_PREP_WRITE;
    c->handle = handle;
    c->offset = offset;
    return 0;
}

uint16_t gatt_exec_write(gatt_chan_t* p_chan, uint8_t flag)
{
    if (p_chan->cli.proc != 0) return GATT_CAUSE_BUSY;
    uint8_t pdu[2] = {0x18, flag};
    uint16_t r = send_req(p_chan, pdu, 2);
    if (r == 0) p_chan->cli.proc = GATT_CLI_EXEC_WRITE;
    return r;
}

/* ---- responses ------------------------------------------------------------------------- */

static void note_last_handle(gatt_chan_t* p_chan, uint16_t count, uint16_t elem_len,
                             const uint8_t* p_data)
{
    if (count == 0 || elem_len < 2) return;
    const uint8_t* last = p_data + (uint32_t)(count - 1) * elem_len;
    uint8_t type = (uint8_t)p_chan->cli.proc;
    /* a group's end handle is where the next search begins after */
    uint16_t h = (type == 1 || type == 2) && elem_len >= 4 ? get_u16(last + 2) : get_u16(last);
    p_chan->cli.last_handle = h;
}

void gatt_handle_generic_rsp(gatt_chan_t* p_chan, uint16_t count, uint16_t elem_len,
                             const uint8_t* p_data)
{
    uint16_t type = p_chan->cli.proc;
    if (type < 1 || type > 5) return;
    note_last_handle(p_chan, count, elem_len, p_data);
    p_chan->cli.proc = 0;
    gatt_send_discovery_ind(p_chan, (uint8_t)type, 0, count, elem_len, p_data);
}

void gatt_handle_read_by_type_rsp(gatt_chan_t* p_chan, uint16_t count, uint16_t elem_len,
                                  uint16_t trailing, const uint8_t* p_data)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    if (c->proc == 5 && elem_len == 6) count = count > 1 ? 1 : count;
    if (c->proc == GATT_CLI_READ_BY_UUID) {
        uint32_t total = (uint32_t)count * elem_len;
        total = total > trailing ? total - trailing : 0;
        c->proc = 0;
        c->elem_count = count;
        c->elem_len = elem_len;
        gatt_attr_read_cmpl(p_chan, 0, GATT_READ_KIND_BY_UUID, c->handle, 0, (uint16_t)total,
                            p_data);
        return;
    }
    if (trailing != 0) {
        /* discovery results come in whole elements: a cut one would be read past the PDU */
        GATT_TRACE(TRACE_LEVEL_WARN, "!!*gatt_handle_read_by_type_rsp: %d bytes of an element",
                   elem_len - trailing);
        return;
    }
    gatt_handle_generic_rsp(p_chan, count, elem_len, p_data);
}

void gatt_handle_read_rsp(gatt_chan_t* p_chan, uint8_t kind, uint16_t len, const uint8_t* p_data)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    if (c->proc != GATT_CLI_READ) return;
    c->proc = 0;
    gatt_attr_read_cmpl(p_chan, 0, kind, c->handle, kind == GATT_READ_KIND_BLOB ? c->offset : 0,
                        len, p_data);
}

void gatt_handle_write_rsp(gatt_chan_t* p_chan, uint8_t type)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    uint16_t proc = c->proc;
    if (proc != GATT_CLI_WRITE_REQ && proc != GATT_CLI_EXEC_WRITE) return;
    (void)type;
    c->proc = 0;
    gatt_cli_write_cmpl(p_chan, 0, proc, c->handle, 0, 0, NULL);
}

void gatt_handle_prep_write_rsp(gatt_chan_t* p_chan, uint16_t offset, uint16_t len,
                                const uint8_t* p_data)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    if (c->proc != GATT_CLI_PREP_WRITE) return;
    c->proc = 0;
    gatt_cli_write_cmpl(p_chan, 0, GATT_CLI_PREP_WRITE, c->handle, offset, len, p_data);
}

void gatt_error_rsp_timeout(gatt_chan_t* p_chan, bool timeout, uint8_t req_opcode, uint8_t err)
{
    gatt_cli_proc_t* c = &p_chan->cli;
    uint16_t cause = timeout ? GATT_CAUSE_TIMEOUT : (uint16_t)(GATT_CAUSE_ATT | err);
    uint16_t proc = c->proc;
    bool completes = timeout;
    switch (req_opcode) {
        case 0x04:
        case 0x06:
        case 0x08:
        case 0x0A:
        case 0x0C:
        case 0x10:
        case 0x12:
        case 0x16:
        case 0x18:
            completes = true;
            break;
        default:
            break;
    }
    c->proc = 0;
    if (!completes || proc == 0) return;
    if (proc == GATT_CLI_READ || proc == GATT_CLI_READ_BY_UUID) {
        gatt_attr_read_cmpl(p_chan, cause, (uint8_t)c->last_handle, c->handle, c->offset, 0, NULL);
    } else if (proc >= GATT_CLI_WRITE_REQ && proc <= GATT_CLI_EXEC_WRITE) {
        gatt_cli_write_cmpl(p_chan, cause, proc, c->handle, c->offset, 0, NULL);
    } else if (proc >= 1 && proc <= 5) {
        if (!timeout && err == ATT_ERR_ATTR_NOT_FOUND) c->last_handle = 0xFFFF;
        gatt_send_discovery_ind(p_chan, (uint8_t)proc, cause, 0, 0, NULL);
    }
}
