// The OpenMAX node manager on the stand-in IL core: unknown components, the node limit, double
// deletes and the observer records.

#include <vector>

#include "media_omx_sim.h"
#include "media_test.h"
#include "omx.h"

namespace {

using namespace vorna::media;

constexpr const char* kMp3 = "OMX.vorna.audio.decoder.mp3";

class Omx : public mediatest::MediaTest {
   protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        handles_ = media_sim::omx_handles();
        omx_ = new OMX();
    }
    void TearDown() override
    {
        omx_.clear();
        EXPECT_EQ(media_sim::omx_inits(), 0) << "OMX_Init without OMX_Deinit";
        EXPECT_EQ(media_sim::omx_handles(), handles_) << "component handles left";
        MediaTest::TearDown();
    }
    size_t handles_ = 0;
    sptr<OMX> omx_;
};

TEST_F(Omx, UnknownComponentLeavesNoRecord)
{
    sptr<OMXObserver> obs = new OMXObserver();
    sptr<OMXNode> node;
    EXPECT_EQ(omx_->CreateOMXNode("OMX.nobody.decoder", obs, &node), -19);
    EXPECT_FALSE(node);
    EXPECT_EQ(omx_->live_count(), 0u);
    EXPECT_EQ(omx_->observer_count(), 0u);
    EXPECT_TRUE(media_sim::log_has(
        "OMX", "Failed to allocate omx component(OMX.nobody.decoder), err:0x80001003", 6));
    // a core out of resources
    media_sim::omx_fail_next(OMX_ErrorInsufficientResources);
    EXPECT_EQ(omx_->CreateOMXNode(kMp3, obs, &node), -12);
    EXPECT_EQ(omx_->live_count(), 0u);
}

TEST_F(Omx, NodeCarriesItsComponentsEventsToItsObserver)
{
    sptr<OMXObserver> obs = new OMXObserver();
    sptr<OMXNode> node;
    ASSERT_EQ(omx_->CreateOMXNode(kMp3, obs, &node), 0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->observer().get(), obs.get());
    EXPECT_TRUE(media_sim::omx_send_event(node->GetOMXHandle(), OMX_EventCmdComplete, 1, 2));
    EXPECT_EQ(obs->events(), 1u);
    EXPECT_EQ(omx_->DeleteOMXNode(node), 0);
}

TEST_F(Omx, DoubleDeleteFreesTheComponentOnce)
{
    sptr<OMXObserver> obs = new OMXObserver();
    sptr<OMXNode> node;
    ASSERT_EQ(omx_->CreateOMXNode(kMp3, obs, &node), 0);
    uint32_t frees = media_sim::omx_frees();
    EXPECT_EQ(omx_->DeleteOMXNode(node), 0);
    EXPECT_EQ(omx_->DeleteOMXNode(node), 0);
    EXPECT_EQ(media_sim::omx_frees(), frees + 1);
    EXPECT_EQ(media_sim::omx_bad_frees(), 0u);
    EXPECT_EQ(node->GetOMXHandle(), nullptr);
    EXPECT_EQ(omx_->DeleteOMXNode(sptr<OMXNode>()), 0);
}

TEST_F(Omx, TwoNodesOfOneObserverGoTogether)
{
    sptr<OMXObserver> obs = new OMXObserver(), other = new OMXObserver();
    sptr<OMXNode> a, b, c;
    ASSERT_EQ(omx_->CreateOMXNode(kMp3, obs, &a), 0);
    ASSERT_EQ(omx_->CreateOMXNode("OMX.vorna.audio.render", obs, &b), 0);
    ASSERT_EQ(omx_->CreateOMXNode(kMp3, other, &c), 0);
    // the live map keeps one entry per observer (the first node's)
    EXPECT_EQ(omx_->live_count(), 2u);
    EXPECT_EQ(omx_->observer_count(), 3u);
    EXPECT_EQ(omx_->DeleteOMXNode(a), 0);
    EXPECT_EQ(omx_->live_count(), 1u);
    // the second node's observer has no live entry left: logged, still freed
    EXPECT_EQ(omx_->DeleteOMXNode(b), 0);
    EXPECT_TRUE(media_sim::log_has("OMX", "Inconsistent observer record", 5));
    EXPECT_EQ(omx_->observer_count(), 1u);
    EXPECT_EQ(b->GetOMXHandle(), nullptr);
    EXPECT_EQ(omx_->DeleteOMXNode(c), 0);
    EXPECT_EQ(omx_->live_count(), 0u);
    EXPECT_EQ(omx_->observer_count(), 0u);
    EXPECT_EQ(media_sim::omx_bad_frees(), 0u);
}

TEST_F(Omx, AtMost65535Nodes)
{
    std::vector<sptr<OMXObserver>> observers;
    std::vector<sptr<OMXNode>> nodes;
    observers.reserve(OMX::kMaxNodes + 1);
    nodes.reserve(OMX::kMaxNodes);
    for (size_t i = 0; i < OMX::kMaxNodes; ++i) {
        observers.push_back(new OMXObserver());
        sptr<OMXNode> n;
        ASSERT_EQ(omx_->CreateOMXNode(kMp3, observers.back(), &n), 0) << i;
        nodes.push_back(n);
    }
    EXPECT_EQ(omx_->live_count(), 65535u);
    observers.push_back(new OMXObserver());
    sptr<OMXNode> one_more;
    size_t handles = media_sim::omx_handles();
    EXPECT_EQ(omx_->CreateOMXNode(kMp3, observers.back(), &one_more), -12);
    EXPECT_TRUE(media_sim::log_has("OMX", "Error: Too many OMX nodes!", 6));
    EXPECT_FALSE(one_more);
    EXPECT_EQ(media_sim::omx_handles(), handles);
    // a node deleted makes room again
    EXPECT_EQ(omx_->DeleteOMXNode(nodes.front()), 0);
    EXPECT_EQ(omx_->CreateOMXNode(kMp3, observers.back(), &one_more), 0);
    nodes.push_back(one_more);
    for (auto& n : nodes) omx_->DeleteOMXNode(n);
    EXPECT_EQ(omx_->live_count(), 0u);
}

}  // namespace
