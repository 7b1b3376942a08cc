// Breakpoint, region and command-language lists; script parameter frames and $$n.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

template <typename T>
std::vector<T*> walk(T* first)
{
    std::vector<T*> out;
    T* prev = nullptr;
    for (T* n = first; n != nullptr; n = n->next) {
        EXPECT_EQ(n->last, prev) << "back link broken at node " << out.size();
        out.push_back(n);
        prev = n;
    }
    return out;
}

bool all_zero(const void* p, size_t size)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; i++)
        if (b[i] != 0) return false;
    return true;
}

zor_ep_perl_var* named(zor_ep_perl_var** list, const char* name)
{
    zor_ep_perl_var* n = zor_ep_perl_link_create(list);
    std::strcpy(n->var_name, name);
    return n;
}

void free_all(zor_ep_perl_var** list)
{
    EXPECT_EQ(zor_ep_glb_perl_del_link(list), 1);
    EXPECT_EQ(*list, nullptr);
}

}  // namespace

class Lists : public slot_test {};

TEST_F(Lists, BreakpointsCreateLookupDelete)
{
    ZOR_BP_LINK* head = nullptr;
    ZOR_BP_LINK* a = zor_ep_link_create(&head);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(head, a);
    EXPECT_TRUE(all_zero(a, sizeof *a));  // the head: zero fields, no neighbours
    a->addr_data = 0x80001000ull;
    a->len = 4;
    ZOR_BP_LINK* b = zor_ep_link_create(&head);
    EXPECT_EQ(b->addr_data, 0u);  // every node starts zeroed, not only the head
    EXPECT_EQ(b->instr, 0u);
    EXPECT_EQ(b->asid, 0);
    b->addr_data = 0x1234567880001000ull;
    b->len = 4;
    ZOR_BP_LINK* c = zor_ep_link_create(&head);
    c->addr_data = 0x80001000ull;
    c->len = 2;
    EXPECT_EQ(walk(head), (std::vector<ZOR_BP_LINK*>{a, b, c}));

    EXPECT_EQ(zor_ep_link_lookup(head, 0x80001000u, 4, 0), a);
    EXPECT_EQ(zor_ep_link_lookup(head, 0x80001000u, 4, 0x12345678u), b);
    EXPECT_EQ(zor_ep_link_lookup(head, 0x80001000u, 2, 0), c);
    EXPECT_EQ(zor_ep_link_lookup(head, 0x80001000u, 8, 0), nullptr);
    EXPECT_EQ(zor_ep_link_lookup(nullptr, 0, 0, 0), nullptr);

    // middle, then tail, then the head through the list pointer itself
    ZOR_BP_LINK* victim = b;
    EXPECT_EQ(zor_ep_link_del(&head, &victim), a);
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(walk(head), (std::vector<ZOR_BP_LINK*>{a, c}));
    victim = c;
    zor_ep_link_del(&head, &victim);
    EXPECT_EQ(walk(head), (std::vector<ZOR_BP_LINK*>{a}));
    ZOR_BP_LINK* d = zor_ep_link_create(&head);
    EXPECT_EQ(zor_ep_link_del(&head, &head), d);  // deleting the head: the next one is first
    EXPECT_EQ(head, d);
    EXPECT_EQ(d->last, nullptr);
    EXPECT_EQ(zor_ep_link_del(&head, &head), nullptr);  // the only node
    EXPECT_EQ(head, nullptr);
    ZOR_BP_LINK* none = nullptr;
    EXPECT_EQ(zor_ep_link_del(&head, &none), nullptr);  // empty list: nothing changes
}

TEST_F(Lists, RegionsCreateDelete)
{
    ZOR_ADDR_LINK* head = nullptr;
    ZOR_ADDR_LINK* a = zor_ep_addrlink_create(&head);
    ZOR_ADDR_LINK* b = zor_ep_addrlink_create(&head);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(all_zero(a, sizeof(ZOR_ADDR_LINK) - 2 * sizeof(void*)));
    EXPECT_EQ(b->addr_base, 0u);
    EXPECT_EQ(b->attrib, 0);
    EXPECT_EQ(walk(head), (std::vector<ZOR_ADDR_LINK*>{a, b}));
    ZOR_ADDR_LINK* victim = a;
    EXPECT_EQ(zor_ep_addrlink_del(&head, &victim), b);
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->last, nullptr);
    EXPECT_EQ(zor_ep_addrlink_del(&head, &head), nullptr);
    EXPECT_EQ(head, nullptr);
}

TEST_F(Lists, NodesStartBlank)
{
    zor_ep_perl_var* n = zor_ep_perl_link_malloc();
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(all_zero(n, sizeof *n));
    std::free(n);
    zor_ep_perl_var* head = nullptr;
    zor_ep_perl_var* a = zor_ep_perl_link_create(&head);
    zor_ep_perl_var* b = zor_ep_perl_link_create(&head);
    EXPECT_STREQ(b->var_name, "");
    EXPECT_EQ(b->value, 0u);
    EXPECT_EQ(b->unitnode, nullptr);
    EXPECT_EQ(b->para_next, nullptr);
    EXPECT_EQ(a->count, 2);  // the first node counts the list
    EXPECT_EQ(b->count, 0);
    free_all(&head);
}

TEST_F(Lists, GeneralListAtBothEnds)
{
    zor_ep_perl_var* head = nullptr;
    EXPECT_EQ(zor_ep_perl_link_pop(&head), nullptr);
    EXPECT_FALSE(zor_ep_perl_link_rm_num(&head, 0));
    EXPECT_EQ(zor_ep_perl_link_get(head), nullptr);
    EXPECT_EQ(zor_ep_perl_link_get_num(head, 3), nullptr);
    EXPECT_FALSE(zor_ep_perl_link_add(&head, nullptr));

    zor_ep_perl_var* a = named(&head, "a");
    zor_ep_perl_var* b = named(&head, "b");
    zor_ep_perl_var* c = zor_ep_perl_link_malloc();
    std::strcpy(c->var_name, "c");
    c->para_next = a;  // stale links are cleared when the node is added
    ASSERT_TRUE(zor_ep_perl_link_add(&head, c));
    EXPECT_EQ(c->para_next, nullptr);
    EXPECT_EQ(walk(head), (std::vector<zor_ep_perl_var*>{a, b, c}));
    EXPECT_EQ(head->count, 3);

    EXPECT_EQ(zor_ep_perl_link_get(head), c);
    EXPECT_EQ(zor_ep_perl_link_get_num(head, 0), a);
    EXPECT_EQ(zor_ep_perl_link_get_num(head, 1), b);
    EXPECT_EQ(zor_ep_perl_link_get_num(head, 99), c);  // beyond the end: the tail
    EXPECT_EQ(zor_ep_perl_link_lookup(head, "b"), b);
    EXPECT_EQ(zor_ep_perl_link_lookup(head, "B"), nullptr);
    EXPECT_EQ(zor_ep_perl_link_lookup(head, "bb"), nullptr);

    // pop the tail: kept alive for the caller
    zor_ep_perl_var* popped = zor_ep_perl_link_pop(&head);
    EXPECT_EQ(popped, c);
    EXPECT_EQ(popped->last, nullptr);
    EXPECT_EQ(walk(head), (std::vector<zor_ep_perl_var*>{a, b}));
    EXPECT_EQ(head->count, 2);
    std::free(popped);

    // rm_num beyond the end removes the tail
    zor_ep_perl_var* d = named(&head, "d");
    EXPECT_EQ(head->count, 3);
    EXPECT_TRUE(zor_ep_perl_link_rm_num(&head, 42));
    EXPECT_EQ(walk(head), (std::vector<zor_ep_perl_var*>{a, b}));
    EXPECT_EQ(head->count, 2);
    (void)d;

    // removing the first node: the next one takes over the count
    EXPECT_TRUE(zor_ep_perl_link_rm_num(&head, 0));
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->last, nullptr);
    EXPECT_EQ(b->count, 1);

    // pop of a one-node list empties it and returns the node
    popped = zor_ep_perl_link_pop(&head);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(head, nullptr);
    std::free(popped);

    // add into an empty list: the node becomes the head with count 1 and no links
    zor_ep_perl_var* e = zor_ep_perl_link_malloc();
    e->count = 9;
    e->next = e;
    ASSERT_TRUE(zor_ep_perl_link_add(&head, e));
    EXPECT_EQ(head, e);
    EXPECT_EQ(e->count, 1);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_TRUE(zor_ep_perl_link_rm_num(&head, 0));
    EXPECT_EQ(head, nullptr);
}

TEST_F(Lists, DeleteFromTheMiddleCutsTheList)
{
    zor_ep_perl_var* head = nullptr;
    zor_ep_perl_var* a = named(&head, "a");
    zor_ep_perl_var* b = named(&head, "b");
    named(&head, "c");
    config[0].param = b;
    zor_ep_perl_var* from = b;
    EXPECT_EQ(zor_ep_glb_perl_del_link(&from), 1);
    EXPECT_EQ(from, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(config[0].param, nullptr);  // it named a released node
    EXPECT_EQ(walk(head), (std::vector<zor_ep_perl_var*>{a}));
    free_all(&head);
}

// ---- parameter frames -----------------------------------------------------------------------

namespace {

// Adds a parameter the way the script runner does: a fresh node per parameter.
BOOL add_param(const char* text, int depth)
{
    zor_ep_perl_var* fresh = nullptr;
    zor_ep_perl_var* p = zor_ep_perl_para_link_create(&fresh, depth);
    EXPECT_NE(p, nullptr);
    std::strncpy(p->var_name, text, sizeof p->var_name - 1);
    return zor_ep_perl_para_link_add(&config[0].param, p, depth);
}

std::vector<std::string> frame_names(int depth)
{
    std::vector<std::string> out;
    zor_ep_perl_var* f = config[0].param;
    for (int i = 0; f != nullptr && i < depth; i++) f = f->next;
    for (zor_ep_perl_var* p = f; p != nullptr; p = p->para_next) out.push_back(p->var_name);
    return out;
}

}  // namespace

class Frames : public slot_test {
   protected:
    void TearDown() override
    {
        zor_ep_glb_perl_del_link(&config[0].param);
        slot_test::TearDown();
    }
};

TEST_F(Frames, PrefixedNumbersBecomeHexText)
{
    struct {
        const char* text;
        const char* value;
        int type;
    } const cases[] = {
        {"0x10", "10", 24},   {"0n16", "10", 24}, {"0o20", "10", 24}, {"0b10000", "10", 24},
        {"0123", "0123", 24}, {"abc", "abc", 0},  {"123", "123", 0},  {"0X1F", "1F", 24},
        {"0N255", "ff", 24},  {"0", "0", 0},      {"0B1", "1", 24},   {"0x", "", 24},
    };
    ASSERT_TRUE(add_param("first", 1));
    for (const auto& c : cases) {
        ASSERT_TRUE(add_param(c.text, 1));
        zor_ep_perl_var* tail = config[0].param->next;
        while (tail->para_next != nullptr) tail = tail->para_next;
        EXPECT_STREQ(tail->var_name, c.text);
        EXPECT_STREQ(tail->var_value, c.value) << c.text;
        EXPECT_EQ(tail->data_type, c.type) << c.text;
        zor_ep_glb_perl_del_link(&config[0].param->next);
        ASSERT_TRUE(add_param("first", 1));
    }
}

TEST_F(Frames, FirstParameterMakesHeadAndFrameOne)
{
    EXPECT_FALSE(zor_ep_perl_para_link_add(&config[0].param, nullptr, 1));
    ASSERT_TRUE(add_param("0x20", 1));
    zor_ep_perl_var* head = config[0].param;
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->next, nullptr);
    zor_ep_perl_var* f1 = head->next;
    EXPECT_EQ(head->count, 1);
    EXPECT_EQ(f1->count, 1);
    EXPECT_STREQ(f1->var_name, "0x20");
    EXPECT_STREQ(f1->var_value, "20");
    EXPECT_EQ(f1->data_type, 24);
    EXPECT_NE(f1, head);  // frame 1 is a copy, not the head itself

    ASSERT_TRUE(add_param("two", 1));
    EXPECT_EQ(frame_names(1), (std::vector<std::string>{"0x20", "two"}));
    EXPECT_EQ(f1->count, 2);
    EXPECT_EQ(f1->para_next->para_last, f1);
}

TEST_F(Frames, ParameterLookup)
{
    ASSERT_TRUE(add_param("one", 1));
    ASSERT_TRUE(add_param("two", 1));
    zor_ep_perl_var* head = config[0].param;
    zor_ep_perl_var* f1 = head->next;
    struct {
        const char* name;
        zor_ep_perl_var* node;
    } const cases[] = {
        {"$$1", f1},
        {"$$2", f1->para_next},
        {"$$5", f1->para_next},  // beyond the last: the last
        {"$$0", nullptr},
        {"$1", nullptr},
        {"ab", nullptr},
        {"$$", nullptr},
        {"$$x", nullptr},
        {"$$1 ", f1},
        {"$$1\\", f1},
        {"$$10", f1->para_next},  // two digits: 10
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor_ep_perl_para_link_lookup(head, 1, c.name), c.node) << c.name;
    EXPECT_EQ(zor_ep_perl_para_link_lookup(nullptr, 1, "$$1"), nullptr);
}

TEST_F(Frames, NestedFramesKeepTheirCounts)
{
    ASSERT_TRUE(add_param("a1", 1));
    ASSERT_TRUE(add_param("a2", 1));
    ASSERT_TRUE(add_param("b1", 2));  // a nested script: a new frame at depth 2
    ASSERT_TRUE(add_param("b2", 2));
    ASSERT_TRUE(add_param("b3", 2));
    zor_ep_perl_var* head = config[0].param;
    zor_ep_perl_var* f1 = head->next;
    zor_ep_perl_var* f2 = f1->next;
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(frame_names(1), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(frame_names(2), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(f1->count, 2);  // the outer script still sees its own parameter count
    EXPECT_EQ(f2->count, 3);
    EXPECT_STREQ(zor_ep_perl_para_link_lookup(head, 2, "$$3")->var_name, "b3");
    EXPECT_STREQ(zor_ep_perl_para_link_lookup(head, 1, "$$2")->var_name, "a2");

    // the nested script ends: its frame goes, the outer one stays
    zor_ep_glb_perl_del_link(&f1->next);
    EXPECT_EQ(f1->next, nullptr);
    EXPECT_EQ(frame_names(1), (std::vector<std::string>{"a1", "a2"}));
    // the next nested script gets a fresh frame
    ASSERT_TRUE(add_param("c1", 2));
    EXPECT_EQ(frame_names(2), (std::vector<std::string>{"c1"}));
    // a depth beyond the frames: lookups stop at the last frame
    EXPECT_STREQ(zor_ep_perl_para_link_lookup(head, 7, "$$1")->var_name, "c1");
}

TEST_F(Frames, ThirteenthParameterReplacesTheTwelfth)
{
    for (int i = 1; i <= 12; i++) ASSERT_TRUE(add_param(("p" + std::to_string(i)).c_str(), 1));
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; i++) twelve.push_back("p" + std::to_string(i));
    EXPECT_EQ(frame_names(1), twelve);
    ASSERT_TRUE(add_param("p13", 1));
    twelve.back() = "p13";
    EXPECT_EQ(frame_names(1), twelve);  // the replaced node is released (ASan would see a leak)
    ASSERT_TRUE(add_param("p14", 1));
    twelve.back() = "p14";
    EXPECT_EQ(frame_names(1), twelve);
    EXPECT_STREQ(zor_ep_perl_para_link_lookup(config[0].param, 1, "$$12")->var_name, "p14");
    EXPECT_EQ(config[0].param->next->count, 14);  // the frame counts every parameter given
}

TEST_F(Frames, DepthZeroUsesTheHeadFrame)
{
    ASSERT_TRUE(add_param("h", 0));
    ASSERT_TRUE(add_param("x", 0));
    zor_ep_perl_var* head = config[0].param;
    EXPECT_EQ(frame_names(0), (std::vector<std::string>{"h", "x"}));
    EXPECT_EQ(zor_ep_perl_para_link_lookup(head, 0, "$$2"), head->para_next);
}
