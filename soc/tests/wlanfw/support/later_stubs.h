/* Controls of the tests' stand-ins of the firmware routines still to come. */
#ifndef SOC_TESTS_WLANFW_LATER_STUBS_H
#define SOC_TESTS_WLANFW_LATER_STUBS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
}
#endif

#endif
