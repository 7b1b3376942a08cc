/*
 * Control of the host random source, for tests: platform_random draws from the system's
 * random source until a test seeds it; from then on it gives a repeatable sequence.
 */
#ifndef SOC_CRYPTO_SIM_H
#define SOC_CRYPTO_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void platform_random_seed(uint64_t seed);
/* Back to the system's random source. */
void platform_random_unseed(void);

#ifdef __cplusplus
}
#endif

#endif
