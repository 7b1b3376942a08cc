// The capture writer against tshark: the frames come back with their times, lengths, types and
// addresses, read as IEEE 802.11 without FCS.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wlan_pcap.h"

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

std::vector<uint8_t> header(uint8_t fc0, uint8_t fc1, uint8_t last_octet)
{
    std::vector<uint8_t> f = {fc0, fc1, 0x00, 0x00};
    // three addresses of six octets: 02:11:22:33:44:<last + n>
    for (int a = 0; a < 3; ++a) {
        for (uint8_t b : {0x02, 0x11, 0x22, 0x33, 0x44}) f.push_back(b);
        f.push_back(uint8_t(last_octet + a));
    }
    f.push_back(0x10);  // sequence control
    f.push_back(0x00);
    return f;
}

TEST(Pcap, TsharkReadsTheFramesBack)
{
    const std::string path = "wlan_pcap_test.pcap";
    FILE* f = wlan_pcap_open(path.c_str());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> null_frame = header(0x48, 0x11, 0xA0);  // Null, To DS, power management
    std::vector<uint8_t> qos_null = header(0xC8, 0x01, 0xB0);    // QoS Null, To DS
    qos_null.push_back(0x00);
    qos_null.push_back(0x00);
    std::vector<uint8_t> data = header(0x08, 0x02, 0xC0);  // data, From DS, with a body
    for (uint8_t b : {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06}) data.push_back(b);
    ASSERT_TRUE(wlan_pcap_write(f, 1000001, null_frame.data(), uint32_t(null_frame.size())));
    ASSERT_TRUE(wlan_pcap_write(f, 2500000, qos_null.data(), uint32_t(qos_null.size())));
    ASSERT_TRUE(wlan_pcap_write(f, 3000123, data.data(), uint32_t(data.size())));
    ASSERT_EQ(wlan_pcap_close(f), 0);

    const std::string out =
        run(std::string(WLANFW_TSHARK) + " -r " + path +
            " -T fields -E 'separator=;' -e frame.time_epoch -e frame.len -e wlan.fc.type_subtype"
            " -e wlan.addr -e wlan.fc.pwrmgt -e wlan.fcs.status 2>/dev/null");
    ASSERT_FALSE(out.empty()) << "tshark (" WLANFW_TSHARK ") gave nothing: is it installed?";
    EXPECT_EQ(out,
              "1.000001000;24;0x0024;02:11:22:33:44:a0,02:11:22:33:44:a1,02:11:22:33:44:a2;1;\n"
              "2.500000000;26;0x002c;02:11:22:33:44:b0,02:11:22:33:44:b1,02:11:22:33:44:b2;0;\n"
              "3.000123000;32;0x0020;02:11:22:33:44:c0,02:11:22:33:44:c1,02:11:22:33:44:c2;0;\n");
}

}  // namespace
