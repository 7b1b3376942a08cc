// The register tables of ARM cores, one per state: the target descriptions sent to GDB are
// generated from them, and the register packets ("g", "G", "p", "P") use the same numbers and
// widths, so that the document and the reply cannot disagree.
#ifndef ZOR_EP_DBG_ARM_REGS_H
#define ZOR_EP_DBG_ARM_REGS_H

#include <cstddef>
#include <string>

// One register as the description names it.
struct zor_ep_arm_reg_desc {
    const char* name;
    int number;         // the register's number in the register packets
    int bitsize;        // 32, 64 or 128
    const char* type;   // none: no type attribute (GDB's integer of that width)
    const char* group;  // "general", "cp15", "system", "vfp", "neon"
};

// One feature document: its annex (file name GDB asks for), its feature name and registers.
struct zor_ep_arm_feature {
    const char* annex;
    const char* feature;
    const zor_ep_arm_reg_desc* regs;
    size_t count;
    bool vector_types;  // defines the 128-bit vector types (the NEON document)
};

// A built-in description set: the target document's architecture and the features it
// includes, in order (feature i is annex index i + 1; index 0 is the target document).
struct zor_ep_arm_tdesc_set {
    const char* architecture;
    const zor_ep_arm_feature* features;
    size_t count;
};

enum class zor_ep_arm_tdesc_state {
    v7 = 0,      // ARMv7-A/R
    v8_a32 = 1,  // ARMv8-A in AArch32
    v8_a64 = 2,  // ARMv8-A in AArch64
    m_v7 = 3,    // ARMv6-M and ARMv7-M
    m_v8 = 4,    // ARMv8-M
};

const zor_ep_arm_tdesc_set& zor_ep_dbg_arm_tdesc_set(zor_ep_arm_tdesc_state state);

// The built-in document of annex index `index` (0 the target document) of a set; empty when
// the set has no document of that index.
const std::string& zor_ep_dbg_arm_tdesc_document(zor_ep_arm_tdesc_state state, unsigned int index);

// The description files of file mode ("LOAD_XML_EN"), generated from the same tables: the
// file's name under "XML/" and its text. `i` counts from 0; an empty name ends the list.
struct zor_ep_arm_tdesc_file {
    std::string name;
    std::string text;
};
zor_ep_arm_tdesc_file zor_ep_dbg_arm_tdesc_file(size_t i);

// The set the A/R (resp. M-profile) handler serves the owner slot from now.
zor_ep_arm_tdesc_state zor_ep_dbg_arm_a9_tdesc_state(void);
zor_ep_arm_tdesc_state zor_ep_dbg_arm_m3_tdesc_state(void);

#endif
