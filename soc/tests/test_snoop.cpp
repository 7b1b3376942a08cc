// The HCI snoop: btsnoop files read back byte by byte and by Debian's btmon, key fields masked,
// nothing written while snooping is off.

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bt_otp.h"
#include "bt_snoop.h"
#include "bt_trace.h"
#include "soc_test.h"

using namespace soctest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint32_t orig_len, incl_len, flags, drops;
    uint64_t stamp;
    Bytes data;
};

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint64_t be64(const uint8_t* p)
{
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses a btsnoop file; fails the test on a bad header or a torn record.
std::vector<Record> parse(const Bytes& f)
{
    std::vector<Record> out;
    EXPECT_GE(f.size(), 16u);
    if (f.size() < 16) return out;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), std::string("btsnoop\0", 8));
    EXPECT_EQ(be32(&f[8]), 1u);
    EXPECT_EQ(be32(&f[12]), 1002u);
    size_t at = 16;
    while (at < f.size()) {
        EXPECT_LE(at + 24, f.size());
        if (at + 24 > f.size()) break;
        Record r{be32(&f[at]),      be32(&f[at + 4]),  be32(&f[at + 8]),
                 be32(&f[at + 12]), be64(&f[at + 16]), {}};
        at += 24;
        EXPECT_LE(at + r.incl_len, f.size());
        if (at + r.incl_len > f.size()) break;
        r.data.assign(f.begin() + long(at), f.begin() + long(at + r.incl_len));
        at += r.incl_len;
        out.push_back(r);
    }
    return out;
}

void snoop(uint32_t dir, const Bytes& pkt)
{
    // an exact-size copy, so that a read past the packet shows under the sanitizers
    std::vector<uint8_t> exact(pkt);
    log_snoop(dir, uint16_t(exact.size()), exact.data());
}

Bytes seq(uint8_t from, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// H4 packets of a short exchange (commands out, events and ACL in, ACL out).
const Bytes kReset = {0x01, 0x03, 0x0C, 0x00};
const Bytes kResetComplete = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
const Bytes kEnableEncryption =
    cat({{0x01, 0x19, 0x20, 28, 0x40, 0x00}, seq(0x10, 8), {0x34, 0x12}, Bytes(16, 0xAA)});
const Bytes kLtkReply = cat({{0x01, 0x1A, 0x20, 18, 0x40, 0x00}, Bytes(16, 0xBB)});
const Bytes kEncrypt = cat({{0x01, 0x17, 0x20, 32}, Bytes(16, 0xCC), seq(0x00, 16)});
// ATT Read Request for handle 3 on the fixed ATT channel of connection 0x0040
const Bytes kAclIn = {0x02, 0x40, 0x20, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0A, 0x03, 0x00};
// ATT Read Response with two bytes
const Bytes kAclOut = {0x02, 0x40, 0x00, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0B, 0x01, 0x02};

class Snoop : public SocTest {
   protected:
    std::string path = test_file("btsnoop");
    void TearDown() override
    {
        bt_snoop_stop();
        SocTest::TearDown();
    }
};

TEST_F(Snoop, RecordsCarryLengthsDirectionKindAndTime)
{
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    timeval before{};
    gettimeofday(&before, nullptr);
    snoop(BT_SNOOP_OUT, kReset);
    snoop(BT_SNOOP_IN, kResetComplete);
    snoop(BT_SNOOP_IN, kAclIn);
    snoop(BT_SNOOP_OUT, kAclOut);
    log_snoop(BT_SNOOP_OUT, 0, kReset.data());  // empty: nothing recorded
    log_snoop(BT_SNOOP_OUT, 4, nullptr);
    bt_snoop_stop();

    const auto recs = parse(read_file(path));
    ASSERT_EQ(recs.size(), 4u);
    const Bytes* pkts[] = {&kReset, &kResetComplete, &kAclIn, &kAclOut};
    const uint32_t flags[] = {2, 3, 1, 0};
    const uint64_t unix_before = uint64_t(before.tv_sec) * 1000000u + uint64_t(before.tv_usec);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recs[i].data, *pkts[i]) << i;
        EXPECT_EQ(recs[i].orig_len, pkts[i]->size());
        EXPECT_EQ(recs[i].incl_len, pkts[i]->size());
        EXPECT_EQ(recs[i].flags, flags[i]) << i;
        EXPECT_EQ(recs[i].drops, 0u);
        // microseconds since year 0: Unix time plus the offset of 1970
        EXPECT_GE(recs[i].stamp, unix_before + 0x00DCDDB30F2F8000ull);
        EXPECT_LT(recs[i].stamp, unix_before + 0x00DCDDB30F2F8000ull + 60000000ull);
    }
}

TEST_F(Snoop, OffUntilStartedAndAfterStop)
{
    snoop(BT_SNOOP_OUT, kReset);  // nowhere to go: no file
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    snoop(BT_SNOOP_IN, kResetComplete);
    bt_snoop_stop();
    snoop(BT_SNOOP_OUT, kReset);
    const auto recs = parse(read_file(path));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, kResetComplete);
    EXPECT_FALSE(bt_snoop_start("no-such-folder/x.btsnoop"));
}

TEST_F(Snoop, StartOverwritesTheCapture)
{
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    snoop(BT_SNOOP_OUT, kReset);
    snoop(BT_SNOOP_OUT, kReset);
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    snoop(BT_SNOOP_IN, kResetComplete);
    bt_snoop_stop();
    EXPECT_EQ(parse(read_file(path)).size(), 1u);
}

TEST_F(Snoop, KeyFieldsAreMasked)
{
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    snoop(BT_SNOOP_OUT, kEnableEncryption);
    snoop(BT_SNOOP_OUT, kLtkReply);
    snoop(BT_SNOOP_OUT, kEncrypt);
    // cut short by the sender: only what is there is masked, nothing beyond is touched
    snoop(BT_SNOOP_OUT, Bytes(kLtkReply.begin(), kLtkReply.begin() + 10));
    // the same opcodes in an event are not commands and stay as they are
    const Bytes status = {0x04, 0x0F, 0x04, 0x00, 0x01, 0x1A, 0x20};
    snoop(BT_SNOOP_IN, status);
    bt_snoop_stop();

    const auto recs = parse(read_file(path));
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].data,
              cat({{0x01, 0x19, 0x20, 28, 0x40, 0x00}, seq(0x10, 8), {0x34, 0x12}, Bytes(16, 0)}));
    EXPECT_EQ(recs[1].data, cat({{0x01, 0x1A, 0x20, 18, 0x40, 0x00}, Bytes(16, 0)}));
    EXPECT_EQ(recs[2].data, cat({{0x01, 0x17, 0x20, 32}, Bytes(16, 0), seq(0x00, 16)}));
    EXPECT_EQ(recs[3].data, cat({{0x01, 0x1A, 0x20, 18, 0x40, 0x00}, Bytes(4, 0)}));
    EXPECT_EQ(recs[4].data, status);
}

TEST_F(Snoop, CryptoResultsAndSmpKeysAreMaskedUnlessDebugging)
{
    // LE Rand and LE Encrypt results, then SMP on channel 6: Encryption Information in one
    // fragment, Identity Information cut in two, Signing Information received, and a Pairing
    // Random, which is no key
    const Bytes rand_cmpl = cat({{0x04, 0x0E, 12, 0x01, 0x18, 0x20, 0x00}, seq(0x60, 8)});
    const Bytes enc_cmpl = cat({{0x04, 0x0E, 20, 0x01, 0x17, 0x20, 0x00}, seq(0x70, 16)});
    const Bytes enc_info =
        cat({{0x02, 0x40, 0x00, 21, 0x00, 17, 0x00, 0x06, 0x00, 0x06}, seq(0x80, 16)});
    const Bytes id_start =
        cat({{0x02, 0x40, 0x00, 10, 0x00, 17, 0x00, 0x06, 0x00, 0x08}, seq(0x90, 5)});
    const Bytes id_cont = cat({{0x02, 0x40, 0x10, 11, 0x00}, seq(0x95, 11)});
    const Bytes sign_in =
        cat({{0x02, 0x40, 0x20, 21, 0x00, 17, 0x00, 0x06, 0x00, 0x0A}, seq(0xA0, 16)});
    const Bytes random =
        cat({{0x02, 0x40, 0x00, 21, 0x00, 17, 0x00, 0x06, 0x00, 0x04}, seq(0xB0, 16)});
    // an ATT PDU that happens to start like a key PDU stays as it is
    const Bytes att = cat({{0x02, 0x40, 0x00, 7, 0x00, 3, 0x00, 0x04, 0x00, 0x06}, seq(0xC0, 2)});
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debugging setting on" : "default");
        otp.trace_option = debug ? OTP_TRACE_SECRETS : 0;
        ASSERT_TRUE(bt_snoop_start(path.c_str()));
        snoop(BT_SNOOP_IN, rand_cmpl);
        snoop(BT_SNOOP_IN, enc_cmpl);
        snoop(BT_SNOOP_OUT, enc_info);
        snoop(BT_SNOOP_OUT, id_start);
        snoop(BT_SNOOP_OUT, id_cont);
        snoop(BT_SNOOP_IN, sign_in);
        snoop(BT_SNOOP_OUT, random);
        snoop(BT_SNOOP_OUT, att);
        snoop(BT_SNOOP_OUT, kLtkReply);
        bt_snoop_stop();
        const auto recs = parse(read_file(path));
        ASSERT_EQ(recs.size(), 9u);
        auto masked = [debug](const Bytes& pkt, size_t from, size_t n) {
            Bytes b = pkt;
            if (!debug)
                for (size_t i = from; i < from + n; ++i) b[i] = 0;
            return b;
        };
        EXPECT_EQ(recs[0].data, masked(rand_cmpl, 7, 8));
        EXPECT_EQ(recs[1].data, masked(enc_cmpl, 7, 16));
        EXPECT_EQ(recs[2].data, masked(enc_info, 10, 16));
        EXPECT_EQ(recs[3].data, masked(id_start, 10, 5));
        EXPECT_EQ(recs[4].data, masked(id_cont, 5, 11));
        EXPECT_EQ(recs[5].data, masked(sign_in, 10, 16));
        EXPECT_EQ(recs[6].data, random);
        EXPECT_EQ(recs[7].data, att);
        EXPECT_EQ(recs[8].data, masked(kLtkReply, 6, 16));
    }
}

#ifdef ZOR_BTMON
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

TEST_F(Snoop, BtmonReadsTheCaptureWithoutComplaint)
{
    ASSERT_TRUE(bt_snoop_start(path.c_str()));
    snoop(BT_SNOOP_OUT, kReset);
    snoop(BT_SNOOP_IN, kResetComplete);
    snoop(BT_SNOOP_OUT, kEnableEncryption);
    snoop(BT_SNOOP_OUT, kLtkReply);
    snoop(BT_SNOOP_OUT, kEncrypt);
    snoop(BT_SNOOP_IN, kAclIn);
    snoop(BT_SNOOP_OUT, kAclOut);
    bt_snoop_stop();

    const std::string out =
        run("timeout 20 " ZOR_BTMON " -P -C 200 -r '" + path + "' </dev/null 2>&1");
    std::string lower(out);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* complaint : {"invalid", "malformed", "short", "unknown"})
        EXPECT_EQ(lower.find(complaint), std::string::npos) << complaint << " in:\n" << out;
    for (const char* decoded :
         {"< HCI Command: Reset (0x03|0x0003) plen 0", "> HCI Event: Command Complete (0x0e)",
          "LE Start Encryption (0x08|0x0019) plen 28",
          "LE Long Term Key Request Reply (0x08|0x001a) plen 18",
          "LE Encrypt (0x08|0x0017) plen 32", "> ACL Data RX: Handle 64", "ATT: Read Request",
          "< ACL Data TX: Handle 64", "ATT: Read Response", "#7 "})
        EXPECT_NE(out.find(decoded), std::string::npos) << decoded << " not in:\n" << out;
    // the keys do not reach the capture
    EXPECT_EQ(out.find("aaaaaaaa"), std::string::npos) << out;
    EXPECT_EQ(out.find("bbbbbbbb"), std::string::npos) << out;
    EXPECT_EQ(out.find("cccccccc"), std::string::npos) << out;
}
#endif

}  // namespace
