// The sample service and client on the GATT profile frameworks (see profile_sample.h).
#include "profile_sample.h"

#include <cstdio>
#include <cstring>

namespace profile {

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i + (i >> 8));
    return b;
}

std::string hex_of(const Bytes& b)
{
    std::string s;
    char t[3];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        s += t;
    }
    return s;
}

Bytes bytes_of(const std::string& h)
{
    Bytes b;
    if (h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return b;  // null
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes initial_value(uint16_t uuid)
{
    switch (uuid) {
        case kShort:
            return pattern(20, 0x21);
        case kLong:
            return pattern(512, 0x42);
        case kNotify:
            return {0x00};
        case kSecret:
            return {'s', 'e', 'c', 'r', 'e', 't'};
        default:
            return {};
    }
}

std::string their_db_command()
{
    char head[64];
    std::snprintf(head, sizeof head, R"({"cmd":"gatt_db","service":%u,"chars":[)", kService);
    std::string s = head;
    auto ch = [&s](uint16_t uuid, const char* props, const char* extra) {
        char b[160];
        std::snprintf(b, sizeof b, R"({"uuid":%u,"props":[%s],"value":")", uuid, props);
        s += b;
        s += hex_of(initial_value(uuid)) + "\"" + extra + "}";
    };
    ch(kShort, R"("read","write","write-without-response")", R"(,"max":20)");
    s += ",";
    ch(kLong, R"("read","write")", R"(,"max":512)");
    s += ",";
    ch(kNotify, R"("read","notify","indicate")", "");
    s += ",";
    ch(kSecret, R"("read")", R"(,"read":"encrypted-mitm-sc")");
    return s + "]}";
}

// ---- the server ------------------------------------------------------------------------------

namespace {

gatt_attr_t row(uint16_t flags, uint16_t type, uint16_t uuid_or_props, uint16_t len, uint32_t perm,
                bool two_bytes)
{
    gatt_attr_t a{};
    a.flags = flags;
    a.type[0] = uint8_t(type);
    a.type[1] = uint8_t(type >> 8);
    a.type[2] = uint8_t(uuid_or_props);
    if (two_bytes) a.type[3] = uint8_t(uuid_or_props >> 8);
    a.value_len = len;
    a.permissions = perm;
    return a;
}

gatt_attr_t appl_value(uint16_t uuid, uint32_t perm)
{
    gatt_attr_t a{};
    a.flags = ATTRIB_FLAG_VALUE_APPL;
    a.type[0] = uint8_t(uuid);
    a.type[1] = uint8_t(uuid >> 8);
    a.permissions = perm;
    return a;
}

const gatt_attr_t kTable[kAttrCount] = {
    row(ATTRIB_FLAG_VALUE_INCL | ATTRIB_FLAG_LE, 0x2800, kService, 2, GATT_PERM_READ, true),
    row(ATTRIB_FLAG_VALUE_INCL, 0x2803,
        GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE | GATT_CHAR_PROP_WRITE_NO_RSP, 1, GATT_PERM_READ,
        false),
    appl_value(kShort, GATT_PERM_READ | GATT_PERM_WRITE),
    row(ATTRIB_FLAG_VALUE_INCL, 0x2803, GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE, 1,
        GATT_PERM_READ, false),
    appl_value(kLong, GATT_PERM_READ | GATT_PERM_WRITE),
    row(ATTRIB_FLAG_VALUE_INCL, 0x2803,
        GATT_CHAR_PROP_READ | GATT_CHAR_PROP_NOTIFY | GATT_CHAR_PROP_INDICATE, 1, GATT_PERM_READ,
        false),
    appl_value(kNotify, GATT_PERM_READ),
    row(ATTRIB_FLAG_VALUE_INCL | ATTRIB_FLAG_CCCD_APPL, GATT_UUID_CHAR_CLIENT_CONFIG, 0, 2,
        GATT_PERM_READ | GATT_PERM_WRITE, false),
    row(ATTRIB_FLAG_VALUE_INCL, 0x2803, GATT_CHAR_PROP_READ, 1, GATT_PERM_READ, false),
    appl_value(kSecret, GATT_PERM_READ_AUTHEN_MITM | GATT_PERM_READ_SC),
};

uint16_t read_cb(uint8_t, uint8_t, uint16_t index, uint16_t, uint16_t* p_len, uint8_t** pp)
{
    Server* s = Server::current();
    if (s == nullptr || index >= kAttrCount) return SRV_CAUSE_NOT_FOUND;
    *p_len = uint16_t(s->values[index].size());
    *pp = s->values[index].data();
    return 0;
}

uint16_t write_cb(uint8_t, uint8_t, uint16_t index, uint8_t type, uint16_t len, uint8_t* p,
                  srv_write_post_cb_t*)
{
    Server* s = Server::current();
    if (s == nullptr || index >= kAttrCount) return SRV_CAUSE_NOT_FOUND;
    const Bytes v(p, p + len);
    s->writes.push_back({type, index, v});
    s->values[index] = v;
    return 0;
}

void cccd_cb(uint8_t, uint8_t, uint16_t index, uint16_t bits)
{
    Server* s = Server::current();
    if (s == nullptr) return;
    s->cccd.emplace_back(index, bits);
    s->cccd_bits = bits;
}

uint16_t general_cb(uint8_t, void* p)
{
    Server* s = Server::current();
    if (s == nullptr) return 0;
    const auto* b = static_cast<const uint8_t*>(p);
    if (b[0] == SRV_EVT_SEND_DATA_COMPLETE) {
        srv_tx_evt_t e;
        std::memcpy(&e, b, sizeof e);
        s->sent.push_back(e);
    } else {
        ++s->reg_events;
    }
    return 0;
}

}  // namespace

Server*& Server::current()
{
    static Server* s = nullptr;
    return s;
}

const gatt_attr_t* Server::table()
{
    return kTable;
}

srv_cbs_t Server::cbs()
{
    return srv_cbs_t{read_cb, write_cb, cccd_cb};
}

bool Server::add()
{
    current() = this;
    values[kIdxShort] = initial_value(kShort);
    values[kIdxLong] = initial_value(kLong);
    values[kIdxNotify] = initial_value(kNotify);
    values[kIdxSecret] = initial_value(kSecret);
    server_register_app_cb(general_cb);
    return server_add_service(&service_id, kTable, sizeof kTable, cbs());
}

uint16_t Server::handle(uint16_t index) const
{
    if (gatt_svc_table == nullptr || service_id >= gatt_svc_count) return 0;
    const uint32_t srv = gatt_svc_table[service_id].srv_handle;
    for (uint16_t i = 0; i < GATT_SRV_MAX; i++)
        if (gatt.srv[i].used && gatt.srv[i].index == srv)
            return uint16_t(gatt.srv[i].start + index);
    return 0;
}

// ---- the client ------------------------------------------------------------------------------

namespace {

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void state_cb(uint8_t, uint8_t s)
{
    if (Client* c = Client::current()) c->states.push_back(s);
}

void result_cb(uint8_t, uint8_t type, const void* p)
{
    Client* c = Client::current();
    if (c == nullptr) return;
    const auto* e = static_cast<const uint8_t*>(p);
    Client::Found f{type, 0, 0, 0, 0};
    switch (type) {
        case DISC_RESULT_ALL_SRV_UUID16:
            f = {type, get16(e), get16(e + 2), 0, get16(e + 4)};
            break;
        case DISC_RESULT_ALL_SRV_UUID128:
            f = {type, get16(e), get16(e + 2), 0, 0};
            break;
        case DISC_RESULT_CHAR_UUID16:
        case DISC_RESULT_BY_UUID16_CHAR:
            f = {type, get16(e), get16(e + 2), get16(e + 4), get16(e + 6)};
            break;
        case DISC_RESULT_CHAR_UUID128:
        case DISC_RESULT_BY_UUID128_CHAR:
            f = {type, get16(e), get16(e + 2), get16(e + 4), 0};
            break;
        case DISC_RESULT_CHAR_DESC_UUID16:
            f = {type, get16(e), 0, 0, get16(e + 2)};
            break;
        default:
            f = {type, get16(e), 0, 0, 0};
            break;
    }
    c->found.push_back(f);
}

void read_cb(uint8_t, uint16_t cause, uint16_t handle, uint16_t len, const uint8_t* p)
{
    if (Client* c = Client::current())
        c->reads.push_back({cause, handle, p != nullptr ? Bytes(p, p + len) : Bytes{}});
}

void write_cb(uint8_t, uint8_t type, uint16_t handle, uint16_t cause, uint8_t)
{
    if (Client* c = Client::current()) c->writes.push_back({type, handle, cause});
}

uint16_t note_cb(uint8_t, bool notify, uint16_t handle, uint16_t len, uint8_t* p)
{
    if (Client* c = Client::current()) c->notes.push_back({notify, handle, Bytes(p, p + len)});
    return 0;
}

void disc_cb(uint8_t)
{
    if (Client* c = Client::current()) ++c->disconnects;
}

const client_cbs_t kCbs = {state_cb, result_cb, read_cb, write_cb, note_cb, disc_cb};

}  // namespace

Client*& Client::current()
{
    static Client* c = nullptr;
    return c;
}

const client_cbs_t* Client::cbs()
{
    return &kCbs;
}

bool Client::add()
{
    current() = this;
    return client_register_spec_client_cb(&id, &kCbs);
}

uint16_t Client::value_handle(uint16_t uuid) const
{
    for (const auto& f : found)
        if ((f.type == DISC_RESULT_CHAR_UUID16 || f.type == DISC_RESULT_BY_UUID16_CHAR) &&
            f.uuid == uuid)
            return f.c;
    return 0;
}

uint16_t Client::cccd_of(uint16_t value) const
{
    for (const auto& f : found)
        if (f.type == DISC_RESULT_CHAR_DESC_UUID16 && f.uuid == GATT_UUID_CHAR_CLIENT_CONFIG &&
            f.a > value) {
            // the first CCCD after the value, before the next declaration
            bool between = false;
            for (const auto& d : found)
                if ((d.type == DISC_RESULT_CHAR_UUID16 || d.type == DISC_RESULT_CHAR_UUID128) &&
                    d.a > value && d.a < f.a)
                    between = true;
            if (!between) return f.a;
        }
    return 0;
}

}  // namespace profile
