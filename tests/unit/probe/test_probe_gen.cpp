// The probe-generation facts at every edge where a fact changes: the TAP discovery of each
// probe family, the scan command-byte encodings, the IR capture position, the reset watch and
// its core check, and where PrAcc polling is stopped.
#include <gtest/gtest.h>

#include <string>

#include "zor_ep_probe_gen.h"

namespace {

using D = zor_ep_tap_discovery;
using S = zor_ep_gen_scope;

// Expected facts for one generation. The rows of kRows fill this struct by position, so a field
// added or moved here needs the same change in each row. The table holds the first and last
// generation of each range, such as 16 and 20 or 48 and 52, so a limit that is off by one fails in
// a named row.
struct Row {
    unsigned gen;
    D discovery;
    bool update_plain, mips_ir_update_plain, ir_high;
    bool watch;
    // The scope says for which cores the step applies: none, all, or MIPS alone.
    S inner_watch;
    bool core_check;
    S chain_stop;
    bool scan_stop;
};

// clang-format off
const Row kRows[] = {
    //  gen  discovery       upd    mipsIR high   watch  inner    core   chain    scan
    {    0, D::dft,         false, false, false, false, S::none, false, S::all,  false},
    {   15, D::dft,         false, false, false, false, S::none, false, S::all,  false},
    {   16, D::tap_count,   false, false, false, false, S::none, false, S::all,  false},
    {   20, D::tap_count,   false, false, false, false, S::none, false, S::all,  false},
    {   21, D::tap_count,   false, false, false, true,  S::all,  false, S::all,  false},
    {   26, D::tap_count,   false, false, false, true,  S::all,  false, S::all,  false},
    {   27, D::mips_attach, false, false, false, true,  S::all,  false, S::all,  false},
    {   31, D::mips_attach, false, false, false, true,  S::all,  false, S::all,  false},
    {   32, D::arm_attach,  true,  false, true,  false, S::none, false, S::none, false},
    {   47, D::arm_attach,  true,  false, true,  false, S::none, false, S::none, false},
    {   48, D::by_family,   true,  true,  true,  true,  S::mips, false, S::mips, true},
    {   52, D::by_family,   true,  true,  true,  true,  S::mips, false, S::mips, true},
    {   53, D::by_family,   true,  true,  true,  true,  S::mips, true,  S::mips, true},
    {  255, D::by_family,   true,  true,  true,  true,  S::mips, true,  S::mips, true},
    { 1000, D::by_family,   true,  true,  true,  true,  S::mips, true,  S::mips, true},
};
// clang-format on

TEST(ProbeGen, FactsAtEveryEdge)
{
    // Generations 255 and 1000 check that the last range, which begins at 53, has no upper end.
    // The facts do not simply grow with the number: the reset watch is on from 21 to 31, off from
    // 32 to 47 and on again from 48.
    for (const Row& r : kRows) {
        SCOPED_TRACE("generation " + std::to_string(r.gen));
        const zor_ep_probe_gen_facts& f = zor_ep_probe_gen(r.gen);
        EXPECT_EQ(f.discovery, r.discovery);
        EXPECT_EQ(f.cmd_update_plain, r.update_plain);
        EXPECT_EQ(f.mips_ir_cmd_update_plain, r.mips_ir_update_plain);
        EXPECT_EQ(f.ir_capture_high, r.ir_high);
        EXPECT_EQ(f.reset_watch, r.watch);
        EXPECT_EQ(f.inner_reset_watch, r.inner_watch);
        EXPECT_EQ(f.core_reset_check, r.core_check);
        EXPECT_EQ(f.chain_polling_stop, r.chain_stop);
        EXPECT_EQ(f.scan_polling_stop, r.scan_stop);
    }
}

// The scope mips is the one whose answer depends on the core; none and all give the same answer
// for both values of the flag.
TEST(ProbeGen, ScopeOfAStep)
{
    const struct {
        S scope;
        bool mips, applies;
    } cases[] = {
        {S::none, false, false}, {S::none, true, false},  {S::all, false, true},
        {S::all, true, true},    {S::mips, false, false}, {S::mips, true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(zor_ep_gen_scope_has(c.scope, c.mips), c.applies);
}

}  // namespace
