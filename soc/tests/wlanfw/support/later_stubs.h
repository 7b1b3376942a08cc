/* Controls of the tests' stand-ins of the firmware routines still to come. */
#ifndef SOC_TESTS_WLANFW_LATER_STUBS_H
#define SOC_TESTS_WLANFW_LATER_STUBS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What CheckGOPSStateOn reports (the group owner is present). */
extern uint8_t wlanfw_test_go_present;

#ifdef __cplusplus
}
#endif

#endif
