// Stand-ins for the areas of the command interpreter that are not in the tree yet (see the
// header).
#include "zor_ep_parse_pending.h"

BOOL zor_ep_parse_bus_tracer(char* str, FILE* file_hdl)
{
    (void)str;
    (void)file_hdl;
    return FALSE;
}
