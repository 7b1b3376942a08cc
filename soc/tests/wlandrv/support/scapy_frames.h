// Frames and elements built by scapy (python3-scapy, the peer of the driver pieces' tests): a
// python script prints one hex string per line; each line becomes one byte string. A missing
// python or scapy fails the test that asked, naming it.
#ifndef SOC_TESTS_WLANDRV_SCAPY_FRAMES_H
#define SOC_TESTS_WLANDRV_SCAPY_FRAMES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifndef WLANDRV_PYTHON
#define WLANDRV_PYTHON "python3"
#endif

inline std::vector<std::vector<uint8_t>> scapy_frames(const std::string& body)
{
    const std::string path = "scapy_" + std::to_string(getpid()) + ".py";
    {
        std::ofstream f(path);
        f << "import sys\n"
             "try:\n"
             "    from scapy.all import *\n"
             "    from scapy.layers.dot11 import *\n"
             "except ImportError:\n"
             "    print('NO-SCAPY')\n"
             "    sys.exit(0)\n"
             "def out(p):\n"
             "    print(bytes(p).hex())\n"
          << body;
    }
    std::vector<std::vector<uint8_t>> frames;
    const std::string cmd = std::string(WLANDRV_PYTHON) + " " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start " << WLANDRV_PYTHON << " (python3 with python3-scapy)";
        return frames;
    }
    char line[8192];
    std::string all;
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        all += s + "\n";
        if (s.empty() || s.size() % 2 || s.find_first_not_of("0123456789abcdef") != s.npos)
            continue;
        std::vector<uint8_t> b;
        for (size_t i = 0; i < s.size(); i += 2)
            b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
        frames.push_back(b);
    }
    const int rc = pclose(p);
    std::remove(path.c_str());
    if (all.find("NO-SCAPY") != std::string::npos)
        ADD_FAILURE() << "the peer python3-scapy is missing (scripts/setup installs it)";
    else if (rc != 0)
        ADD_FAILURE() << WLANDRV_PYTHON << " with scapy failed:\n" << all;
    return frames;
}

#endif
