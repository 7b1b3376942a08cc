// What the probe generation (the FPGA version of register 50, kept in slot 0's `fpga_ver`)
// decides in the driver, as one table: every layer that behaves by generation looks its facts
// up here instead of comparing version numbers of its own.
#ifndef ZOR_EP_PROBE_GEN_H
#define ZOR_EP_PROBE_GEN_H

// How start-up finds the TAP chain.
enum class zor_ep_tap_discovery : unsigned char {
    dft,          // the DFT probe controller
    tap_count,    // the scan engine's TAP count (MIPS cores only)
    mips_attach,  // the MIPS attach with IR discovery (MIPS cores only)
    arm_attach,   // the ARM attach (ARM cores only)
    by_family,    // the universal probe: the attach of each slot's core family
};

// The slots a step applies to.
enum class zor_ep_gen_scope : unsigned char {
    none,
    all,
    mips,  // slots whose core is MIPS-family
};

// What one generation decides; a fact left out of a row of the table is off.
struct zor_ep_probe_gen_facts {
    zor_ep_tap_discovery discovery = zor_ep_tap_discovery::dft;
    // Scan command byte: bit 5 carries `up_or_not` as it is (else inverted). The MIPS IR
    // discovery scan switches over at a generation of its own.
    bool cmd_update_plain = false;
    bool mips_ir_cmd_update_plain = false;
    // An IR-only scan captures the instruction in bits 31..27 of the word read (else 4..0).
    bool ir_capture_high = false;
    // The target-reset input (register 19) is watched by the service loop, the stop poll and
    // the bring-up; the bring-up behind a JTAG-AP watches the slots of `inner_reset_watch`.
    bool reset_watch = false;
    zor_ep_gen_scope inner_reset_watch = zor_ep_gen_scope::none;
    // The reset watch also asks register 14 whether the core may have been reset.
    bool core_reset_check = false;
    // PrAcc polling is stopped before the chain is reset and attached.
    zor_ep_gen_scope chain_polling_stop = zor_ep_gen_scope::none;
    // A read scan stops PrAcc polling around itself.
    bool scan_polling_stop = false;
};

// The facts of the generations from `first` up to the next row's `first`.
struct zor_ep_probe_gen_row {
    unsigned int first;
    zor_ep_probe_gen_facts facts;
};

inline constexpr zor_ep_probe_gen_row ZOR_EP_PROBE_GENS[] = {
    // The DFT-only probe.
    {0, {.discovery = zor_ep_tap_discovery::dft, .chain_polling_stop = zor_ep_gen_scope::all}},
    // MIPS-only probes.
    {16,
     {.discovery = zor_ep_tap_discovery::tap_count, .chain_polling_stop = zor_ep_gen_scope::all}},
    {21,
     {.discovery = zor_ep_tap_discovery::tap_count,
      .reset_watch = true,
      .inner_reset_watch = zor_ep_gen_scope::all,
      .chain_polling_stop = zor_ep_gen_scope::all}},
    {27,
     {.discovery = zor_ep_tap_discovery::mips_attach,
      .reset_watch = true,
      .inner_reset_watch = zor_ep_gen_scope::all,
      .chain_polling_stop = zor_ep_gen_scope::all}},
    // ARM-only probes.
    {32,
     {.discovery = zor_ep_tap_discovery::arm_attach,
      .cmd_update_plain = true,
      .ir_capture_high = true}},
    // Universal probes.
    {48,
     {.discovery = zor_ep_tap_discovery::by_family,
      .cmd_update_plain = true,
      .mips_ir_cmd_update_plain = true,
      .ir_capture_high = true,
      .reset_watch = true,
      .inner_reset_watch = zor_ep_gen_scope::mips,
      .chain_polling_stop = zor_ep_gen_scope::mips,
      .scan_polling_stop = true}},
    {53,
     {.discovery = zor_ep_tap_discovery::by_family,
      .cmd_update_plain = true,
      .mips_ir_cmd_update_plain = true,
      .ir_capture_high = true,
      .reset_watch = true,
      .inner_reset_watch = zor_ep_gen_scope::mips,
      .core_reset_check = true,
      .chain_polling_stop = zor_ep_gen_scope::mips,
      .scan_polling_stop = true}},
};

// The lookup takes the last row that a generation reaches, so the rows ascend from 0.
constexpr bool zor_ep_probe_gens_ascend(void)
{
    unsigned int prev = 0;
    bool first = true;
    for (const zor_ep_probe_gen_row& r : ZOR_EP_PROBE_GENS) {
        if (first ? r.first != 0 : r.first <= prev) return false;
        prev = r.first;
        first = false;
    }
    return true;
}
static_assert(zor_ep_probe_gens_ascend(), "probe generation rows must ascend from 0");

// The facts of a generation.
constexpr const zor_ep_probe_gen_facts& zor_ep_probe_gen(unsigned int fpga_ver)
{
    const zor_ep_probe_gen_row* row = &ZOR_EP_PROBE_GENS[0];
    for (const zor_ep_probe_gen_row& r : ZOR_EP_PROBE_GENS)
        if (fpga_ver >= r.first) row = &r;
    return row->facts;
}

// Whether a step of scope `s` applies to a slot whose core is (or is not) MIPS-family.
constexpr bool zor_ep_gen_scope_has(zor_ep_gen_scope s, bool mips)
{
    return s == zor_ep_gen_scope::all || (s == zor_ep_gen_scope::mips && mips);
}

#endif
