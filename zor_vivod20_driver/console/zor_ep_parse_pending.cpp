// Stand-ins for the areas of the command interpreter that are not in the tree yet (see the
// header).
#include "zor_ep_parse_pending.h"

BOOL zor_ep_parse_load_rut(const char* file_name, unsigned long long addr, int loc)
{
    (void)addr;
    (void)loc;
    zor_ep_glb_printf("Loading %s: raw images cannot be loaded in this build.\n",
                      file_name != nullptr ? file_name : "");
    return FALSE;
}
