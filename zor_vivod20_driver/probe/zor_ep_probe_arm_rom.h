// CoreSight discovery behind a MEM-AP: the walk of the ROM tables (class 0x1 and class 0x9)
// and of the components they list, one core record per processor debug unit with the
// cross-trigger interfaces found after it, the identification report of a core and the pick of
// the slots' cores from the list. All accesses are single words through one access port.
#ifndef ZOR_EP_PROBE_ARM_ROM_H
#define ZOR_EP_PROBE_ARM_ROM_H

#include "zor_ep_platform.h"
#include "zor_ep_probe_arm_ap.h"

// One table or component being walked.
typedef struct _arm_rom_table {
    unsigned int cid_reg[4];
    unsigned int pid_reg[8];  // PIDR0-3 in 0-3, PIDR4-7 in 4-7
    unsigned int table_base;
    unsigned char rom_table_type;
    unsigned char rom_table_level;
    unsigned int entry_num;
    BOOL format;
    BOOL prr;
    unsigned int table_base_hi;
} _arm_rom_table;

// Tables nest at most this deep below the top table.
#define ZOR_EP_ARM_ROM_MAX_DEPTH 16

// Walks the table or component at romtable->table_base through AP ap_num, adding a core
// record per processor debug unit to arm_ap_reg_header. 0 when a read failed, an entry points
// back into its own table, a table is reached twice, or the tables nest too deep.
BOOL zor_ep_probe_arm_ap_mem_romtable_scan(unsigned int ap_num, _arm_rom_table* romtable,
                                           int core_id, int cti_id);
// The identification report of one core record (its ap_num, dbgbase and ctibase); 0 for an
// implausible debug base.
BOOL zor_ep_probe_arm_ap_mem_info(_arm_ap_reg* arm_ap_temp);
// Matches the slots to the cores of the list and names their processors; 0 when two slots
// name the same core or a slot's core has no plausible debug base.
BOOL zor_ep_probe_arm_ap_id_pick(void);

// The name tables: a component's name and description by part number, a processor's name.
const char* zor_ep_probe_arm_part_name(unsigned int part, const char** description);
const char* zor_ep_probe_arm_cpu_name(unsigned int part);
extern const char class_description[16][128];

#endif
