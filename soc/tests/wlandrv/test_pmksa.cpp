// The PMKSA cache as one table under the virtual clock: capacity, replacement, the hour's
// expiry, deinit, search and remove of entries not there, the current entry; the PMKID put
// into RSN elements built by scapy; the 16-byte pad and the encrypted address against
// "openssl enc -id-aes128-wrap"; keys never printed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto_fixture.h"
#include "openssl_cli.h"
#include "scapy_frames.h"
#include "vectors.h"

namespace {

const std::string kPrefix = "\n\rQNC5934D[Driver]: ";

std::vector<int> order(const pmksa_cache* c)
{
    std::vector<int> v;
    for (const pmksa_cache_entry* e = c->pmksa_entry; e; e = e->next) v.push_back(e->addr1[5]);
    return v;
}

}  // namespace

TEST_F(crypto, InitMarksTheAdapterAndStartsEmpty)
{
    EXPECT_EQ(adapter(0)->mlmeextpriv.mlmext_info.pmk_cache_enable, 1);
    EXPECT_EQ(cache->pmksa_entry, nullptr);
    EXPECT_EQ(cache->pmksa_entry_count, 0u);
    EXPECT_EQ(cache->pcurrent_pmksa, nullptr);
    EXPECT_EQ(cache->use_cached_pmksa, 0);
}

TEST_F(crypto, EightEntriesInInsertionOrderThenTheNinthIsRefusedEvenAsAReplacement)
{
    for (int i = 1; i <= 8; i++) EXPECT_EQ(add(i), i);
    EXPECT_EQ(order(cache), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(timer_used_num, 8);
    clear_printed();
    EXPECT_EQ(add(9), -1);
    EXPECT_EQ(add(3), -1) << "a replacement of a cached address is refused as well";
    EXPECT_EQ(
        printed(),
        kPrefix + "wlx_pmksa_cache_entry_add for 02:11:22:33:44:09, akmp = 0x2 \r\n" + kPrefix +
            "wlx_pmksa_cache_entry_add: pmksa_entry_count going to exceed "
            "limitation \r\n" +
            kPrefix + "wlx_pmksa_cache_entry_add for 02:11:22:33:44:03, akmp = 0x2 \r\n" + kPrefix +
            "wlx_pmksa_cache_entry_add: pmksa_entry_count going to exceed "
            "limitation \r\n");
    EXPECT_EQ(order(cache), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::memcmp(find(3)->pmk, key_of(3).pmk, 32), 0);
    EXPECT_EQ(timer_used_num, 8) << "a refused add leaves no timer behind";
}

TEST_F(crypto, SameAddressAndAkmIsReplacedByTheNewerAtTheTail)
{
    EXPECT_EQ(add(1), 1);
    EXPECT_EQ(add(2), 2);
    EXPECT_EQ(add(1, WLX_AKM_SAE), 3) << "another AKM is another entry";
    wlx_pmksa_cache_set_current_entry(cache, find(1));
    Key newer = key_of(1);
    std::memset(newer.pmk, 0x77, sizeof newer.pmk);
    std::memset(newer.pmkid, 0x66, sizeof newer.pmkid);
    EXPECT_EQ(wlx_pmksa_cache_entry_add(cache, newer.pmk, newer.pmkid, newer.addr, WLX_AKM_PSK,
                                        newer.enc),
              3);
    EXPECT_EQ(order(cache), (std::vector<int>{2, 1, 1}));
    pmksa_cache_entry* e = find(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, cache->pmksa_entry->next->next);
    EXPECT_EQ(e->pmk[0], 0x77);
    EXPECT_EQ(e->pmkid[15], 0x66);
    EXPECT_EQ(std::memcmp(e->encrypted_addr1, newer.enc, 16), 0);
    EXPECT_EQ(wlx_pmksa_cache_get_current_entry(cache), nullptr)
        << "the replaced entry stopped being the current one";
    EXPECT_EQ(timer_used_num, 3);
}

TEST_F(crypto, SuiteB192KeepsA48BytePmkAndNoEncryptedAddress)
{
    Key k = key_of(4);
    EXPECT_EQ(
        wlx_pmksa_cache_entry_add(cache, k.pmk, k.pmkid, k.addr, PMKSA_AKM_SUITEB_192, nullptr), 1);
    pmksa_cache_entry* e = find(4, PMKSA_AKM_SUITEB_192);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::memcmp(e->pmk, k.pmk, 48), 0);
    EXPECT_EQ(to_hex(e->encrypted_addr1, 16), std::string(32, '0'));
    EXPECT_EQ(add(5), 2);
    EXPECT_EQ(find(5)->pmk[32], 0) << "a 32-byte PMK is copied as 32";
}

TEST_F(crypto, EntryExpiresAfterOneHourAndStopsBeingCurrent)
{
    EXPECT_EQ(add(1), 1);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(add(2), 2);
    wlx_pmksa_cache_set_current_entry(cache, find(1));
    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(PMKSA_EXPIRE_MS - 1001));
    EXPECT_EQ(order(cache), (std::vector<int>{1, 2}));
    EXPECT_EQ(printed(), "");
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_EQ(order(cache), (std::vector<int>{2}));
    EXPECT_EQ(cache->pmksa_entry_count, 1u);
    EXPECT_EQ(wlx_pmksa_cache_get_current_entry(cache), nullptr);
    EXPECT_EQ(printed(), kPrefix + "wlx_pmksa_expire_timer_handler: ----------------> !\r\n" +
                             kPrefix + "wlx_pmksa_cache_entry_remove[" +
                             printed().substr(
                                 printed().find("remove[") + 7,
                                 printed().find("] remove pmksa") - printed().find("remove[") - 7) +
                             "] remove pmksa entry for 02:11:22:33:44:01 \r\n");
    EXPECT_EQ(timer_used_num, 1);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(cache->pmksa_entry, nullptr);
    EXPECT_EQ(cache->pmksa_entry_count, 0u);
    EXPECT_EQ(timer_used_num, 0);
}

TEST_F(crypto, DeinitFreesEveryEntryOrReportsACountLeftOver)
{
    for (int i = 1; i <= 3; i++) add(i);
    wlx_pmksa_cache_set_current_entry(cache, find(2));
    EXPECT_EQ(wlx_pmksa_cache_deinit(adapter(0)), 0);
    EXPECT_EQ(adapter(0)->mlmeextpriv.mlmext_info.pmksa, nullptr);
    EXPECT_EQ(timer_used_num, 0);
    ASSERT_TRUE(os_sim_advance_ms(PMKSA_EXPIRE_MS + 10)) << "no expiry runs after the cache went";

    clear_printed();
    EXPECT_EQ(wlx_pmksa_cache_deinit(adapter(0)), -1);
    EXPECT_EQ(printed(), kPrefix + "wlx_pmksa_cache_deinit: ppmksa == NULL \r\n");

    // a count that says more than the list holds: the entries go, the cache stays
    ASSERT_EQ(wlx_pmksa_cache_init(adapter(0)), 0);
    cache = adapter(0)->mlmeextpriv.mlmext_info.pmksa;
    add(1);
    add(2);
    cache->pmksa_entry_count += 2;
    clear_printed();
    EXPECT_EQ(wlx_pmksa_cache_deinit(adapter(0)), -1);
    EXPECT_EQ(printed(), kPrefix + "pmksa_cache_deinit ERROR: pmksa_entry_count(2) != 0\r\n");
    EXPECT_EQ(adapter(0)->mlmeextpriv.mlmext_info.pmksa, cache);
    EXPECT_EQ(cache->pmksa_entry, nullptr);
    EXPECT_EQ(timer_used_num, 0);
}

TEST_F(crypto, SearchAndRemoveOfEntriesNotInTheList)
{
    add(1);
    add(2);
    clear_printed();
    EXPECT_EQ(find(3), nullptr);
    EXPECT_EQ(find(1, WLX_AKM_SAE), nullptr);
    const std::string p = printed();
    EXPECT_NE(p.find("wlx_pmksa_cache_entry_search["), std::string::npos) << p;
    EXPECT_NE(p.find("]: search pmksa for 02:11:22:33:44:03 & akmp  = 0x2\r\n"), std::string::npos)
        << p;
    EXPECT_EQ(p.find("pmksa exsist"), std::string::npos);
    clear_printed();
    pmksa_cache_entry* hit = find(2);
    ASSERT_NE(hit, nullptr);
    EXPECT_NE(printed().find("]: pmksa exsist ! \r\n"), std::string::npos) << printed();

    // an entry of another cache's list is left alone
    pmksa_cache other{};
    Key k = key_of(7);
    ASSERT_EQ(wlx_pmksa_cache_entry_add(&other, k.pmk, k.pmkid, k.addr, WLX_AKM_PSK, k.enc), 1);
    wlx_enter_critical_bh(&cache->lock);
    EXPECT_EQ(wlx_pmksa_cache_entry_remove(cache, other.pmksa_entry), cache->pmksa_entry);
    wlx_exit_critical_bh(&cache->lock);
    EXPECT_EQ(order(cache), (std::vector<int>{1, 2}));
    EXPECT_EQ(cache->pmksa_entry_count, 2u);
    EXPECT_EQ(other.pmksa_entry->addr1[5], 7) << "the foreign entry was not freed";

    wlx_pmksa_cache_set_current_entry(cache, hit);
    wlx_enter_critical_bh(&cache->lock);
    EXPECT_EQ(wlx_pmksa_cache_entry_remove(cache, cache->pmksa_entry), hit);
    wlx_exit_critical_bh(&cache->lock);
    EXPECT_EQ(wlx_pmksa_cache_get_current_entry(cache), hit) << "another entry went";
    wlx_enter_critical_bh(&cache->lock);
    EXPECT_EQ(wlx_pmksa_cache_entry_remove(cache, hit), nullptr);
    wlx_exit_critical_bh(&cache->lock);
    EXPECT_EQ(wlx_pmksa_cache_get_current_entry(cache), nullptr);
    EXPECT_EQ(cache->pmksa_entry_count, 0u);

    wlx_pmksa_cache_entry_free(other.pmksa_entry);
}

// Searches from another thread walk the list while the timer task expires entries: under the
// cache's lock neither sees an entry half gone (the sanitiser builds catch a walk into a freed
// one).
TEST_F(crypto, SearchesBesideExpiriesOnTheTimerTask)
{
    GlobalDebugEnable = 0;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> walks{0}, found{0};
    std::thread searcher([&] {
        while (!stop) {
            // the walk alone: what it finds may expire the moment the lock is given back
            for (int i = 1; i <= 8; i++)
                if (find(i)) found++;
            walks++;
        }
    });
    bool ok = true;
    for (int round = 0; round < 500 && ok; round++) {
        for (int i = 1; i <= 8; i++) add(i);
        ok = os_sim_advance_ms(PMKSA_EXPIRE_MS) && cache->pmksa_entry_count == 0;
    }
    while (walks < 100) std::this_thread::yield();
    stop = true;
    searcher.join();
    EXPECT_TRUE(ok) << "an hour passed without every entry expiring";
    EXPECT_EQ(cache->pmksa_entry, nullptr);
}

TEST_F(crypto, NullCacheIsRefusedWithItsMessage)
{
    const Key k = key_of(1);
    clear_printed();
    EXPECT_EQ(wlx_pmksa_cache_entry_add(nullptr, k.pmk, k.pmkid, k.addr, 2, k.enc), -1);
    EXPECT_EQ(wlx_pmksa_cache_entry_search(nullptr, k.addr, 2), nullptr);
    EXPECT_EQ(wlx_pmksa_cache_entry_remove(nullptr, nullptr), nullptr);
    wlx_pmksa_cache_set_current_entry(nullptr, nullptr);
    EXPECT_EQ(wlx_pmksa_cache_get_current_entry(nullptr), nullptr);
    pmksa_cache_entry orphan{};
    wlx_pmksa_expire_timer_handler(&orphan);
    EXPECT_EQ(printed(), kPrefix +
                             "wlx_pmksa_cache_entry_add for 02:11:22:33:44:01, akmp = 0x2 \r\n" +
                             kPrefix + "wlx_pmksa_cache_entry_add: ppmksa == NULL \r\n" + kPrefix +
                             "wlx_pmksa_cache_entry_search: ppmksa == NULL \r\n" + kPrefix +
                             "wlx_pmksa_cache_entry_remove: ppmksa == NULL \r\n" + kPrefix +
                             "wlx_pmksa_cache_set_current_entry: ppmksa == NULL \r\n" + kPrefix +
                             "wlx_pmksa_cache_get_current_entry: ppmksa == NULL \r\n" + kPrefix +
                             "wlx_pmksa_expire_timer_handler: ----------------> !\r\n" + kPrefix +
                             "wlx_pmksa_expire_timer_handler: null ppmksa !\r\n");
}

TEST_F(crypto, LinesOnlyWithTheDebugSwitchAndLevelAndNeverAKey)
{
    struct Row {
        uint8_t enable;
        uint16_t level;
        bool printed;
    } rows[] = {{0, 0, false}, {1, 0, false}, {0, 5, false}, {1, 5, true}};
    for (const Row& r : rows) {
        GlobalDebugEnable = r.enable;
        GlobalDebugLevel = r.level;
        clear_printed();
        add(1);
        find(1);
        EXPECT_EQ(!printed().empty(), r.printed) << int(r.enable) << "/" << r.level;
    }
    GlobalDebugEnable = 1;
    GlobalDebugLevel = 0xFFFF;
    clear_printed();
    add(2);
    find(2);
    ASSERT_TRUE(os_sim_advance_ms(PMKSA_EXPIRE_MS));
    const std::string p = printed();
    for (int i : {1, 2}) {
        const Key k = key_of(i);
        for (size_t off = 0; off + 4 <= 32; off += 4) {
            EXPECT_EQ(p.find(to_hex(k.pmk + off, 4)), std::string::npos) << "PMK bytes printed";
            EXPECT_EQ(p.find(std::string(reinterpret_cast<const char*>(k.pmk + off), 4)),
                      std::string::npos);
        }
        EXPECT_EQ(p.find(to_hex(k.pmkid, 4)), std::string::npos) << "PMKID printed";
    }
}

TEST_F(crypto, DataPad16ByteRepeatsThenTakesTheTail)
{
    const Bytes mac = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    uint8_t out[16];
    ASSERT_EQ(wlx_pmksa_cache_DataPad_16Byte(mac.data(), 6, out), 0);
    EXPECT_EQ(to_hex(out, 16), "a0a1a2a3a4a5a0a1a2a3a4a5a2a3a4a5");
    const Bytes one = {0x5C};
    ASSERT_EQ(wlx_pmksa_cache_DataPad_16Byte(one.data(), 1, out), 0);
    EXPECT_EQ(to_hex(out, 16),
              std::string(32, 'c').replace(0, 32, "5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c"));
    Bytes text(20);
    for (int i = 0; i < 20; i++) text[i] = uint8_t(i);
    ASSERT_EQ(wlx_pmksa_cache_DataPad_16Byte(text.data(), 16, out), 0);
    EXPECT_EQ(to_hex(out, 16), to_hex(text.data(), 16));
    ASSERT_EQ(wlx_pmksa_cache_DataPad_16Byte(text.data(), 10, out), 0);
    EXPECT_EQ(to_hex(out, 16), to_hex(text.data(), 10) + to_hex(text.data() + 4, 6));
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(wlx_pmksa_cache_DataPad_16Byte(text.data(), 0, out), -1);
    EXPECT_EQ(to_hex(out, 16), std::string(32, 'e'));
}

// The key text is taken 16 characters at a time while 17 or more are left; the rest, padded,
// is the last key. Each step is openssl's RFC 3394 wrap with the default initial value.
TEST_F(crypto, EncryptedAddressAgainstOpensslKeyWrap)
{
    const Bytes mac = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
    const std::string keys[] = {"0123456789abcdef", "0123456789abcdefg",
                                "passphrase of 32 characters....",
                                "a longer key text of forty chars!!!!!!!!"};
    for (const std::string& key : keys) {
        Bytes block(16);
        wlx_pmksa_cache_DataPad_16Byte(mac.data(), 6, block.data());
        size_t left = key.size(), pos = 0;
        while (left >= 17) {
            const Bytes w = openssl_wrap128(
                Bytes(key.begin() + long(pos), key.begin() + long(pos) + 16), block);
            ASSERT_EQ(w.size(), 24u) << "openssl gave no wrap";
            block.assign(w.begin() + 8, w.end());
            pos += 16;
            left -= 16;
        }
        Bytes last(16);
        wlx_pmksa_cache_DataPad_16Byte(reinterpret_cast<const uint8_t*>(key.data()) + pos,
                                       uint32_t(left), last.data());
        const Bytes w = openssl_wrap128(last, block);
        ASSERT_EQ(w.size(), 24u);
        uint8_t out[16];
        ASSERT_EQ(wlx_pmksa_cache_encrypt_macaddr(key.c_str(), mac.data(), out), 0);
        EXPECT_EQ(to_hex(out, 16), to_hex(w.data() + 8, 16)) << key.size() << " characters";
    }
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(wlx_pmksa_cache_encrypt_macaddr("", mac.data(), out), -1);
    EXPECT_EQ(to_hex(out, 16), std::string(32, 'e'));
}

// RSN elements from scapy; each row gives the element, the PMKID list it should end with and
// the group management cipher it keeps.
TEST_F(crypto, AppendPmkidOverRsnElementsOfScapy)
{
    const auto el = scapy_frames(
        "P = bytes(range(0x40, 0x50))\n"
        "Q = bytes(range(0x60, 0x70))\n"
        "ours = bytes(range(0xA0, 0xB0))\n"
        "psk = [AKMSuite(suite=2)]\n"
        "two = [AKMSuite(suite=2), AKMSuite(suite=8)]\n"
        "gmc = RSNCipherSuite(cipher=6)\n"
        "def rsn(akm, pmkids, g):\n"
        "    return Dot11EltRSN(akm_suites=akm, mfp_capable=1 if g else 0, mfp_required=0,\n"
        "        pmkids=PMKIDListPacket(pmkid_list=pmkids) if pmkids is not None else None,\n"
        "        group_management_cipher_suite=g)\n"
        "out(rsn(psk, None, None)); out(rsn(psk, [ours], None))\n"
        "out(rsn(psk, [ours], None)); out(rsn(psk, [ours], None))\n"
        "out(rsn(psk, [P, Q], gmc)); out(rsn(psk, [ours], gmc))\n"
        "out(rsn(two, None, None)); out(rsn(two, [ours], None))\n"
        "out(rsn(psk, [P], None)); out(rsn(psk, [ours], None))\n"
        "out(rsn(two, [P, Q], gmc)); out(rsn(two, [ours], gmc))\n"
        "out(rsn(psk, [], None)); out(rsn(psk, [ours], None))\n");
    ASSERT_EQ(el.size(), 14u);
    EXPECT_EQ(el[0].size(), 22u) << "element length 20";
    EXPECT_EQ(el[4][1], 58) << "two PMKIDs and a group management cipher";
    EXPECT_EQ(el[6][1], 24) << "two AKM suites";
    const int growth[] = {18, 0, -16, 18, 0, -16, 16};
    uint8_t ours[16];
    for (int i = 0; i < 16; i++) ours[i] = uint8_t(0xA0 + i);
    for (size_t r = 0; r < 7; r++) {
        Bytes ie = el[2 * r];
        ie.resize(300, 0xEE);
        uint32_t len = uint32_t(el[2 * r].size());
        clear_printed();
        EXPECT_EQ(wlx_pmksa_append_pmkid(nullptr, ours, ie.data(), &len, uint32_t(ie.size())),
                  growth[r])
            << "row " << r;
        EXPECT_EQ(to_hex(ie.data(), len), to_hex(el[2 * r + 1])) << "row " << r;
        EXPECT_EQ(len, el[2 * r + 1].size()) << "row " << r;
        EXPECT_EQ(printed(), r == 1
                                 ? kPrefix + "wlx_pmksa_append_pmkid: has carried the same PMKID\n"
                                 : std::string())
            << "row " << r;
    }
}

TEST_F(crypto, AppendPmkidNeedsRoomAndAWholeElement)
{
    const auto el = scapy_frames(
        "ours = bytes(range(0xA0, 0xB0))\n"
        "e = Dot11EltRSN(akm_suites=[AKMSuite(suite=2)], mfp_capable=0, mfp_required=0,\n"
        "                pmkids=None, group_management_cipher_suite=None)\n"
        "out(e)\n");
    ASSERT_EQ(el.size(), 1u);
    uint8_t ours[16];
    for (int i = 0; i < 16; i++) ours[i] = uint8_t(0xA0 + i);
    struct Row {
        const char* what;
        uint32_t len;  // *ie_len given
        uint32_t cap;  // buffer size given
        int cut_to;    // element length byte forced (-1: as built)
        int pairwise;  // pairwise count forced (-1: as built)
    } rows[] = {
        {"one byte short of the room", 22, 39, -1, -1},
        {"length not the element's", 21, 64, -1, -1},
        {"length past the buffer", 22, 20, -1, -1},
        {"no capabilities", 20, 64, 18, -1},
        {"pairwise count past the end", 22, 64, -1, 9},
    };
    for (const Row& r : rows) {
        Bytes ie = el[0];
        ie.resize(64, 0xEE);
        if (r.cut_to >= 0) ie[1] = uint8_t(r.cut_to);
        if (r.pairwise >= 0) ie[8] = uint8_t(r.pairwise);
        const Bytes before = ie;
        uint32_t len = r.len;
        EXPECT_EQ(wlx_pmksa_append_pmkid(nullptr, ours, ie.data(), &len, r.cap), 0) << r.what;
        EXPECT_EQ(len, r.len) << r.what;
        EXPECT_EQ(ie, before) << r.what;
    }
    Bytes ie = el[0];
    ie.resize(40, 0xEE);
    uint32_t len = 22;
    EXPECT_EQ(wlx_pmksa_append_pmkid(nullptr, ours, ie.data(), &len, 40), 18) << "exact room";
    EXPECT_EQ(len, 40u);
}

// A room shorter than the element's two-byte header, whatever length the caller claims: the
// length byte past the room is not read (the room ends where a page that cannot be read begins).
TEST_F(crypto, AppendPmkidReadsNothingPastARoomShorterThanTheHeader)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    uint8_t* ie = base + page - 1;
    ie[0] = 0x30;
    uint8_t ours[16];
    for (int i = 0; i < 16; i++) ours[i] = uint8_t(0xA0 + i);
    for (uint32_t claimed : {2u, 4u, 22u}) {
        uint32_t len = claimed;
        EXPECT_EQ(wlx_pmksa_append_pmkid(nullptr, ours, ie, &len, 1), 0) << claimed;
        EXPECT_EQ(len, claimed);
        EXPECT_EQ(ie[0], 0x30);
    }
    munmap(map, 2 * page);
}
