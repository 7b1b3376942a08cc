// The byte forms of the 8051 IDE records: little-endian, field by field from one offset table
// per layout (no structure is copied). The Linux layout has DWORD 8 bytes and BOOL 2, the
// Windows one DWORD 4 and BOOL 4; each build serves its own, and both are tested everywhere.
#ifndef ZOR_EP_DBG_R8051_WIRE_H
#define ZOR_EP_DBG_R8051_WIRE_H

#include <cstddef>
#include <cstdint>

#include "zor_ep_dbg_r8051_records.h"

enum zor_r8051_layout { ZOR_R8051_LAYOUT_LINUX = 0, ZOR_R8051_LAYOUT_WINDOWS = 1 };
#ifdef _WIN32
constexpr zor_r8051_layout ZOR_R8051_LAYOUT_HOST = ZOR_R8051_LAYOUT_WINDOWS;
#else
constexpr zor_r8051_layout ZOR_R8051_LAYOUT_HOST = ZOR_R8051_LAYOUT_LINUX;
#endif

constexpr size_t ZOR_R8051_NRR_SIZE = 16;
constexpr size_t ZOR_R8051_RG51_SIZE = 56;
constexpr size_t ZOR_R8051_BANKINFO_SIZE = 12;
size_t zor_r8051_monconf_size(zor_r8051_layout l);  // 264 / 340
size_t zor_r8051_status_size(zor_r8051_layout l);   // 28 / 32

// A body shorter than the record: 0 and `out` unchanged. Longer bodies are cut to the record.
bool zor_r8051_monconf_from_wire(const uint8_t* body, size_t n, MonConf_s* out, zor_r8051_layout l);
void zor_r8051_monconf_to_wire(const MonConf_s& in, uint8_t* out, zor_r8051_layout l);
// Write the record into out (its size bytes; pad bytes 0); return the size.
size_t zor_r8051_status_to_wire(const ServRetStatus_s& in, uint8_t* out, zor_r8051_layout l);
size_t zor_r8051_rg51_to_wire(const RG51& in, uint8_t* out, zor_r8051_layout l);
bool zor_r8051_rg51_from_wire(const uint8_t* body, size_t n, RG51* out, zor_r8051_layout l);
size_t zor_r8051_bankinfo_to_wire(const bankinfo_s& in, uint8_t* out);
void zor_r8051_nrr_from_wire(const uint8_t* el, ocdsnrr* out, zor_r8051_layout l);
void zor_r8051_nrr_to_wire(const ocdsnrr& in, uint8_t* el, zor_r8051_layout l);

#endif
