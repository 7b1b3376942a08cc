// The fixture of the security pieces' tests (wlandrv.crypto.*): interface 0 up, so that the
// driver's timers run, and a PMKSA cache on its adapter with the debug lines switched on.
#ifndef SOC_TESTS_WLANDRV_CRYPTO_FIXTURE_H
#define SOC_TESTS_WLANDRV_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "wlandrv_fixture.h"
#include "wlandrv_pmksa.h"

struct Key {
    uint8_t pmk[48];
    uint8_t pmkid[16];
    uint8_t addr[6];
    uint8_t enc[16];
};

inline Key key_of(int i)
{
    Key k;
    for (int b = 0; b < 48; b++) k.pmk[b] = uint8_t(0xB0 + i * 7 + b);
    for (int b = 0; b < 16; b++) k.pmkid[b] = uint8_t(0x10 * i + b);
    const uint8_t addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, uint8_t(i)};
    std::memcpy(k.addr, addr, 6);
    for (int b = 0; b < 16; b++) k.enc[b] = uint8_t(0xE0 + i + b);
    return k;
}

class crypto : public WlandrvTest {
   protected:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        bring_up();
        ASSERT_EQ(wlx_pmksa_cache_init(adapter(0)), 0);
        cache = adapter(0)->mlmeextpriv.mlmext_info.pmksa;
        ASSERT_NE(cache, nullptr);
        GlobalDebugEnable = 1;
        GlobalDebugLevel = 1;
    }
    void TearDown() override
    {
        if (adapter(0)->mlmeextpriv.mlmext_info.pmksa) {
            cache->pmksa_entry_count = 0;
            for (pmksa_cache_entry* e = cache->pmksa_entry; e; e = e->next)
                cache->pmksa_entry_count++;
            EXPECT_EQ(wlx_pmksa_cache_deinit(adapter(0)), 0);
        }
        WlandrvTest::TearDown();
    }
    int add(int i, uint32_t akmp = WLX_AKM_PSK)
    {
        const Key k = key_of(i);
        return wlx_pmksa_cache_entry_add(cache, k.pmk, k.pmkid, k.addr, akmp, k.enc);
    }
    pmksa_cache_entry* find(int i, uint32_t akmp = WLX_AKM_PSK)
    {
        return wlx_pmksa_cache_entry_search(cache, key_of(i).addr, akmp);
    }
    pmksa_cache* cache = nullptr;
};

#endif
