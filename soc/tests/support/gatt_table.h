// Rows of a GATT server's attribute table for the tests' own services: service declarations,
// characteristic declarations, values (stored in the row, behind a pointer, or supplied by the
// application) and the client configuration descriptor.
#pragma once

#include <cstdint>

#include "blehost_attrdb.h"

namespace soctest {

constexpr uint16_t kIncl = ATTRIB_FLAG_VALUE_INCL;
constexpr uint16_t kLe = ATTRIB_FLAG_LE;

inline gatt_attr_t decl16(uint16_t type, uint16_t uuid, uint16_t flags = kIncl | kLe)
{
    gatt_attr_t a{};
    a.flags = flags;
    a.type[0] = uint8_t(type);
    a.type[1] = uint8_t(type >> 8);
    a.type[2] = uint8_t(uuid);
    a.type[3] = uint8_t(uuid >> 8);
    a.value_len = 2;
    a.permissions = GATT_PERM_READ;
    return a;
}

inline gatt_attr_t charact(uint8_t props)
{
    gatt_attr_t a{};
    a.flags = kIncl;
    a.type[0] = 0x03;
    a.type[1] = 0x28;
    a.type[2] = props;
    a.value_len = 1;
    a.permissions = GATT_PERM_READ;
    return a;
}

inline gatt_attr_t value(uint16_t uuid, void* p, uint16_t len, uint32_t perm, uint16_t flags = 0)
{
    gatt_attr_t a{};
    a.flags = flags;
    a.type[0] = uint8_t(uuid);
    a.type[1] = uint8_t(uuid >> 8);
    a.value_len = len;
    a.p_value = p;
    a.permissions = perm;
    return a;
}

inline gatt_attr_t cccd()
{
    return value(GATT_UUID_CHAR_CLIENT_CONFIG, nullptr, 2, GATT_PERM_READ | GATT_PERM_WRITE,
                 kIncl | ATTRIB_FLAG_CCCD_APPL);
}

}  // namespace soctest
