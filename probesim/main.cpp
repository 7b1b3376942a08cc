// probesim: the simulated probe as a program.
//   probesim (--ethernet PORT | --pty LINK | --usb20 PORT | --remote-bitbang PORT |
//             --remote-bitbang-unix PATH)...
//            [--gen N] [--chain SPEC] [--target SPEC]... [--knob NAME[=V]]... [--record FILE]
//            [--ram-dump BASE+LEN=FILE] [--stay]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arm_target.h"
#include "bitbang.h"
#include "cfgmem.h"
#include "frontends.h"
#include "mips_core.h"
#include "mips_target.h"
#include "probe.h"
#include "riscv_dm.h"
#include "usb20.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int)
{
    g_stop = true;
}

// The chain's TAP kinds, one per line under the option.
std::string chain_kinds()
{
    std::string h = probesim::Chain::help(), out;
    size_t from = 0;
    while (from < h.size()) {
        size_t end = h.find("), ", from);
        end = end == std::string::npos ? h.size() : end + 1;
        out += "                     " + h.substr(from, end - from) + "\n";
        from = end + (end < h.size() ? 2 : 0);
    }
    return out;
}

// The --target syntax, indented under the option.
std::string target_lines()
{
    std::string h = probesim::target_help() + "\n" + probesim::r8051_target_help() + "\n" +
                    probesim::riscv_target_help() + "\n" + probesim::arm_target_help() + "\n",
                out;
    size_t from = 0;
    while (from < h.size()) {
        size_t end = h.find('\n', from);
        out += "                     " + h.substr(from, end - from + 1);
        from = end + 1;
    }
    return out;
}

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: probesim (--ethernet PORT | --pty LINK | --usb20 PORT)\n"
                 "                [--remote-bitbang PORT |\n"
                 "                --remote-bitbang-unix PATH] [--gen N] [--chain SPEC]\n"
                 "                [--target SPEC]... [--jtag-ap PORT=CHAIN] [--knob NAME[=V]]...\n"
                 "                [--record FILE] [--ram-dump BASE+LEN=FILE] [--stay]\n"
                 "  --ethernet PORT  serve the Ethernet link on 127.0.0.1:PORT\n"
                 "  --pty LINK       serve the CH341 link on a pseudo-terminal; LINK becomes a\n"
                 "                   symbolic link to it\n"
                 "  --usb20 PORT     serve the USB 2.0 probe's transfers (the driver's network\n"
                 "                   stand-in of its USB device) on 127.0.0.1:PORT\n"
                 "  --usb20-chain SPEC  the chain the USB 2.0 probe's JTAG pin steps drive (as\n"
                 "                   --chain; for example cfgmem)\n"
                 "  --cfgmem-record FILE  when probesim ends, write every Update-IR and\n"
                 "                   Update-DR of the cfgmem TAPs (pin chain, then --chain)\n"
                 "  --remote-bitbang PORT  serve OpenOCD's remote_bitbang protocol on\n"
                 "                   127.0.0.1:PORT (alone, or beside --pty or --ethernet)\n"
                 "  --remote-bitbang-unix PATH  the same on the Unix socket PATH\n"
                 "  --gen N          FPGA generation read from register 50 (default 0x%02x)\n"
                 "  --chain SPEC     the TAPs on the JTAG chain, nearest TDO first, separated by\n"
                 "                   commas (default mips). TAPs:\n%s"
                 "  --target SPEC    what sits behind a TAP, one per core; a mips TAP without one\n"
                 "                   gets the defaults:\n%s"
                 "  --jtag-ap PORT=CHAIN  a JTAG-AP at AP 0 of the debug port, CHAIN (as --chain)\n"
                 "                   on its port PORT (0..7)\n"
                 "  --jtag-ap-selected  that port is already selected (PORTSEL), as an earlier\n"
                 "                   debug session left it\n"
                 "  --knob NAME[=V]  a fault to play (below); may be repeated\n"
                 "  --record FILE    write one line per register, word or block write received\n"
                 "  --ram-dump BASE+LEN=FILE  when probesim ends, write the LEN bytes of TAP 0's\n"
                 "                   core memory (an ARM debug port's: its AHB-AP's bus) from\n"
                 "                   physical BASE to FILE\n"
                 "  --stay           keep serving after the driver disconnects\n"
                 "knobs:\n%s%s",
                 probesim::kDefaultGen, chain_kinds().c_str(), target_lines().c_str(),
                 probesim::knob_help().c_str(), probesim::arm_knob_help().c_str());
}

// BASE+LEN=FILE: a range of physical memory and the file it goes to.
bool parse_dump(const std::string& spec, unsigned long* base, unsigned long* len, std::string* path)
{
    const size_t plus = spec.find('+'), eq = spec.find('=');
    if (plus == std::string::npos || eq == std::string::npos || eq < plus) return false;
    *path = spec.substr(eq + 1);
    return probesim::parse_number(spec.substr(0, plus), base) &&
           probesim::parse_number(spec.substr(plus + 1, eq - plus - 1), len) &&
           *base <= 0xFFFFFFFFul && *len <= 0x10000000ul && !path->empty();
}

// The bytes of TAP 0's core memory in memory order; a byte nothing decodes is written as 0.
bool dump_ram(probesim::Probe& probe, uint32_t base, uint32_t len, const std::string& path)
{
    probesim::MipsCore* core = probe.core(0);
    probesim::ArmSystem* arm = probe.dap().arm_system(0);
    if (core == nullptr && arm == nullptr) return false;
    std::vector<uint8_t> bytes(len);
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t v = 0;
        uint8_t b = 0;
        if (core != nullptr)
            bytes[i] = core->bus().read(base + i, 1, &v) ? (uint8_t)v : 0;
        else
            bytes[i] = arm->ahb->peek(base + i, &b) ? b : 0;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The records of the cfgmem TAPs of the chains, one line each, in order.
bool write_cfgmem(const std::string& path, const std::vector<probesim::Chain*>& chains)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    for (probesim::Chain* c : chains) {
        for (size_t i = 0; i < c->size(); ++i) {
            auto* t = dynamic_cast<probesim::CfgMemTap*>(&c->tap(i));
            if (t == nullptr) continue;
            for (const std::string& line : t->record()) std::fprintf(f, "%s\n", line.c_str());
        }
    }
    return std::fclose(f) == 0;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "probesim: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pty_link, chain, jtag_ap, bitbang_unix;
    long bitbang_port = -1;
    std::vector<probesim::ArmTarget> arm_targets;
    probesim::ArmKnobs arm_knobs;
    bool jtag_ap_selected = false;
    long port = -1;
    long usb20_port = -1;
    std::string usb20_chain, cfgmem_record;
    unsigned long gen = probesim::kDefaultGen;
    bool stay = false;
    probesim::Knobs knobs;
    std::vector<probesim::TargetSpec> targets;
    std::vector<std::string> r8051_targets;  // "TAP:r8051,...", built once the chain stands
    std::vector<std::string> riscv_targets;  // "TAP:riscv,...", likewise
    std::string record_path, dump_path;
    unsigned long dump_base = 0, dump_len = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--stay") {
            stay = true;
        } else if (a == "--ethernet") {
            unsigned long p = 0;
            if (!value(&v) || !probesim::parse_number(v, &p) || p > 65535)
                return fail("--ethernet needs a port number");
            port = (long)p;
        } else if (a == "--usb20") {
            unsigned long p = 0;
            if (!value(&v) || !probesim::parse_number(v, &p) || p > 65535)
                return fail("--usb20 needs a port number");
            usb20_port = (long)p;
        } else if (a == "--usb20-chain") {
            if (!value(&usb20_chain) || usb20_chain.empty())
                return fail("--usb20-chain needs a list of TAPs");
        } else if (a == "--cfgmem-record") {
            if (!value(&cfgmem_record) || cfgmem_record.empty())
                return fail("--cfgmem-record needs a file");
        } else if (a == "--remote-bitbang") {
            unsigned long p = 0;
            if (!value(&v) || !probesim::parse_number(v, &p) || p > 65535)
                return fail("--remote-bitbang needs a port number");
            bitbang_port = (long)p;
        } else if (a == "--remote-bitbang-unix") {
            if (!value(&bitbang_unix) || bitbang_unix.empty())
                return fail("--remote-bitbang-unix needs a socket path");
        } else if (a == "--pty") {
            if (!value(&pty_link) || pty_link.empty()) return fail("--pty needs a link path");
        } else if (a == "--gen") {
            if (!value(&v) || !probesim::parse_number(v, &gen) || gen > 255)
                return fail("--gen needs a number 0..255");
        } else if (a == "--chain") {
            if (!value(&chain)) return fail("--chain needs a list of TAPs");
        } else if (a == "--target") {
            probesim::TargetSpec t;
            std::string err;
            if (!value(&v)) return fail("--target needs TAP:FAMILY[,key=value]...");
            if (probesim::is_r8051_target(v)) {
                r8051_targets.push_back(v);
                continue;
            }
            if (probesim::is_riscv_target(v)) {
                riscv_targets.push_back(v);
                continue;
            }
            if (probesim::target_family(v) == "arm") {
                probesim::ArmTarget at;
                if (!probesim::parse_arm_target(v, &at, &err)) return fail("--target: " + err);
                arm_targets.push_back(at);
                continue;
            }
            if (!probesim::parse_target(v, &t, &err)) return fail("--target: " + err);
            targets.push_back(t);
        } else if (a == "--jtag-ap") {
            if (!value(&jtag_ap) || jtag_ap.find('=') == std::string::npos)
                return fail("--jtag-ap needs PORT=CHAIN");
        } else if (a == "--jtag-ap-selected") {
            jtag_ap_selected = true;
        } else if (a == "--record") {
            if (!value(&record_path) || record_path.empty()) return fail("--record needs a file");
        } else if (a == "--ram-dump") {
            if (!value(&v) || !parse_dump(v, &dump_base, &dump_len, &dump_path))
                return fail("--ram-dump needs BASE+LEN=FILE");
        } else if (a == "--knob") {
            std::string err;
            if (!value(&v)) return fail("--knob needs a name");
            bool arm_knob = false;
            if (!probesim::set_arm_knob(arm_knobs, v, &arm_knob, &err)) return fail(err);
            if (arm_knob) continue;
            if (!probesim::set_knob(knobs, v, &err)) return fail(err);
        } else {
            usage(stderr);
            return fail("unknown argument '" + a + "'");
        }
    }
    const bool bitbang = bitbang_port >= 0 || !bitbang_unix.empty();
    const int links = (port >= 0) + !pty_link.empty() + (usb20_port >= 0);
    if (links > 1 || (links == 0 && !bitbang)) {
        usage(stderr);
        return fail("give exactly one of --ethernet, --pty and --usb20, or --remote-bitbang");
    }
    if (bitbang_port >= 0 && !bitbang_unix.empty())
        return fail("give one of --remote-bitbang and --remote-bitbang-unix");

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, [](int) { probesim::request_outside_reset(); });
    std::signal(SIGUSR2, [](int) { probesim::request_unplug(); });

    probesim::Probe probe((unsigned)gen);
    probe.knobs = knobs;
    {
        std::string why;
        if (!probe.set_chain(chain.empty() ? "mips" : chain, &why)) return fail("--chain: " + why);
        if (!probe.set_targets(targets, &why)) return fail(why);
        if (!probe.set_r8051_targets(r8051_targets, &why)) return fail(why);
        if (!probe.set_riscv_targets(riscv_targets, &why)) return fail(why);
        // The A/R cores' log lines (refused words, cache maintenance, ignored requests).
        probesim::ArCore::sink = [](const std::string& line) {
            std::fprintf(stderr, "probesim: %s\n", line.c_str());
        };
        if (!probe.dap().set_arm_targets(arm_targets, arm_knobs, &why)) return fail(why);
    }
    if (!jtag_ap.empty()) {
        std::string why;
        unsigned long ap_port = 0;
        const std::string port_text = jtag_ap.substr(0, jtag_ap.find('='));
        if (!probesim::parse_number(port_text, &ap_port) ||
            !probe.dap().add_jtag_ap((unsigned)ap_port, jtag_ap.substr(jtag_ap.find('=') + 1),
                                     &why))
            return fail("--jtag-ap: " + (why.empty() ? "bad port " + port_text : why));
        if (jtag_ap_selected) probe.dap().preselect();
    }
    std::unique_ptr<probesim::FrontEnd> fe;
    std::string err;
    std::unique_ptr<probesim::BitbangServer> bb;
    if (bitbang) {
        bb = std::make_unique<probesim::BitbangServer>(probe);
        const bool ok = bitbang_port >= 0 ? bb->listen_tcp((int)bitbang_port, &err)
                                          : bb->listen_unix(bitbang_unix, &err);
        if (!ok) return fail(err);
    }
    if (links == 0) {
        // The remote_bitbang front end alone: it serves until SIGTERM.
        std::printf("probesim ready\n");
        std::fflush(stdout);
        const int rc = bb->serve(g_stop);
        if (!cfgmem_record.empty() && !write_cfgmem(cfgmem_record, {&probe.scan().chain}))
            std::fprintf(stderr, "probesim: --cfgmem-record: cannot write %s\n",
                         cfgmem_record.c_str());
        if (!dump_path.empty() &&
            !dump_ram(probe, (uint32_t)dump_base, (uint32_t)dump_len, dump_path))
            std::fprintf(stderr, "probesim: --ram-dump: cannot write %s\n", dump_path.c_str());
        if (bb->unknown_bytes() != 0)
            std::fprintf(stderr, "probesim: remote_bitbang: %lu unknown bytes\n",
                         bb->unknown_bytes());
        return rc;
    }
    probesim::Usb20FrontEnd* usb20 = nullptr;
    if (usb20_port >= 0) {
        auto u = std::make_unique<probesim::Usb20FrontEnd>(probe);
        if (!u->listen((int)usb20_port, &err)) return fail(err);
        if (!usb20_chain.empty() && !u->device().set_pin_chain(usb20_chain, &err))
            return fail("--usb20-chain: " + err);
        usb20 = u.get();
        fe = std::move(u);
    } else if (port >= 0) {
        auto tcp = std::make_unique<probesim::TcpFrontEnd>(probe);
        if (!tcp->listen((int)port, &err)) return fail(err);
        fe = std::move(tcp);
    } else {
        auto pty = std::make_unique<probesim::PtyFrontEnd>(probe);
        if (!pty->open(pty_link, &err)) return fail(err);
        fe = std::move(pty);
    }
    fe->engine().keep_trace(false);  // a session can be long: count commands, keep none
    FILE* record = nullptr;
    if (!record_path.empty()) {
        record = std::fopen(record_path.c_str(), "w");
        if (record == nullptr) return fail("--record: cannot write " + record_path);
        fe->engine().record_to(record);
        if (usb20 != nullptr) usb20->device().record_to(record);
    }
    std::atomic<bool> bb_stop{false};
    std::thread bb_thread;
    if (bb) bb_thread = std::thread([&] { bb->serve(bb_stop); });
    std::printf("probesim ready\n");
    std::fflush(stdout);
    int rc = fe->serve(g_stop, stay);
    if (bb) {
        bb_stop = true;
        bb_thread.join();
        if (bb->unknown_bytes() != 0)
            std::fprintf(stderr, "probesim: remote_bitbang: %lu unknown bytes\n",
                         bb->unknown_bytes());
    }
    if (record != nullptr) {
        if (usb20 != nullptr) usb20->device().record_to(nullptr);
        fe->engine().record_to(nullptr);
        std::fclose(record);
    }
    if (!dump_path.empty() && !dump_ram(probe, (uint32_t)dump_base, (uint32_t)dump_len, dump_path))
        std::fprintf(stderr, "probesim: --ram-dump: cannot write %s\n", dump_path.c_str());
    if (!cfgmem_record.empty()) {
        std::vector<probesim::Chain*> chains;
        if (usb20 != nullptr) chains.push_back(&usb20->device().pin_chain());
        chains.push_back(&probe.scan().chain);
        if (!write_cfgmem(cfgmem_record, chains))
            std::fprintf(stderr, "probesim: --cfgmem-record: cannot write %s\n",
                         cfgmem_record.c_str());
    }
    for (const std::string& e : fe->engine().error_texts())
        std::fprintf(stderr, "probesim: protocol error: %s\n", e.c_str());
    return rc;
}
