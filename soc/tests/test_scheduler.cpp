// The entry scheduler: the entry table, sending and taking messages, the drain loop of the
// upper stack task, element exhaustion and the end of the task.

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blehost_scheduler.h"
#include "sched_fixture.h"

using namespace soctest;

namespace {

using Lines = std::vector<std::string>;

// Trace type expected on the scheduler's error line and on each line of its dump.
constexpr uint32_t kRuntimeError = 0x3F103600u;

// The lines of bte_entry_msg_dump for the scheduler as it stands.
Lines dump_lines()
{
    // The text is built from the live scheduler state, so it matches a dump only if nothing was
    // sent, drained or deleted since that dump was traced.
    Lines out;
    // Used is the total less what is on the free list: 8 elements with 7 free give 1 used. The
    // mark is the highest use so far.
    out.push_back(fmt("!!!bte_entry_msg_dump: msg elem num total %u, used %u, mark %u",
                      bte.msg_elem_num, bte.msg_elem_num - bte.free_msg_list.count,
                      bte.msg_elem_mark));
    out.push_back(fmt("!!!bte_entry_msg_dump: entry elem num total %u, used %u, mark %u",
                      bte.entry_elem_num, bte.entry_elem_num - bte.free_entry_list.count,
                      bte.entry_elem_mark));
    for (unsigned i = 0; i < BTE_ENTRY_NUM; i++)
        out.push_back(fmt("!!!bte_entry_msg_dump: id %u, flags 0x%04x, count %u", i,
                          bte.entry[i].flags, bte.entry[i].msg_queue.count));
    return out;
}

// Expected trace of an error that is followed by a full dump: the error line, two element lines
// and one line per entry.
Lines with_dump(const std::string& first)
{
    Lines out{first};
    for (const auto& l : dump_lines()) out.push_back(l);
    return out;
}

// Compares field by field, since a memcmp would also compare any padding bytes, whose content is
// not defined.
bool same(const bte_entry_msg_t& a, const bte_entry_msg_t& b)
{
    return a.cmd == b.cmd && a.reserved == b.reserved && a.flags == b.flags &&
           a.data_offset == b.data_offset && a.data_len == b.data_len && a.param == b.param &&
           a.p_data == b.p_data && a.extra == b.extra;
}

// Adds nothing to SchedTest; the derived class only gives these tests their own suite name.
class Scheduler : public SchedTest {};

// A handle is the entry's index plus 16, so the six entries answer to 16 through 21.
TEST_F(Scheduler, HandlesGoLowestFirstAndTheSeventhCreateFails)
{
    start();
    Recorder r[7];
    for (int i = 0; i < 6; i++) {
        add(r[i]);
        EXPECT_EQ(r[i].handle, 16 + i);
    }
    trace_sim_clear();
    // A marker value: a create that fails must leave the caller's handle untouched.
    uint8_t h = 0xAA;
    EXPECT_FALSE(bte_coroutine_create(&h, record_call, &r[6]));
    EXPECT_EQ(h, 0xAA);
    EXPECT_EQ(trace_lines(), with_dump("!!!bte_coroutine_create: entry table overflow"));
    EXPECT_EQ(trace_sim_type(0), kRuntimeError);

    // a freed entry is the next one given
    ASSERT_TRUE(bte_coroutine_delete(18));
    ASSERT_TRUE(bte_coroutine_create(&h, record_call, &r[6]));
    // 18 lies in the middle of the table, so getting it back shows that the create searches for a
    // free entry and does not just count upwards.
    EXPECT_EQ(h, 18);
}

TEST_F(Scheduler, DeleteChecksTheHandleOnly)
{
    start();
    // 15 and 22 lie just outside the valid range of 16 to 21; 0 and 255 are the ends of the type.
    for (uint8_t bad : {0, 15, 22, 255}) {
        trace_sim_clear();
        EXPECT_FALSE(bte_coroutine_delete(bad));
        EXPECT_EQ(trace_lines(), with_dump(fmt("!!!bte_coroutine_delete: invalid handle %u", bad)));
    }
    trace_sim_clear();
    EXPECT_TRUE(bte_coroutine_delete(20));  // never created: nothing to do
    EXPECT_EQ(trace_sim_count(), 0u);
}

TEST_F(Scheduler, RefusedSendsQueueNothing)
{
    start();
    Recorder r;
    add(r);  // 16
    // Each case sets the deinit flags, sends to one handle and expects one error. Handle errors
    // are followed by the dump, while the tear-down refusal is a single line. The 0x80 case shows
    // that the refusal does not depend on bit 0 alone.
    const struct {
        uint8_t deinit_flow;
        uint8_t handle;
        std::string text;
        bool dump;
    } cases[] = {
        // the tear-down check comes before every handle check
        {0x01, 99, "!!!bte_entry_msg_send_intern: in deinit flow, bte_deinit_flow 0x1", false},
        {0x80, 16, "!!!bte_entry_msg_send_intern: in deinit flow, bte_deinit_flow 0x80", false},
        {0, 15, "!!!bte_entry_msg_send_intern: test.c<7> invalid handle 15", true},
        {0, 22, "!!!bte_entry_msg_send_intern: test.c<7> invalid handle 22", true},
        {0, 17, "!!!bte_entry_msg_send_intern: test.c<7> handle 17 not created", true},
    };
    for (const auto& c : cases) {
        bte_deinit_flow = c.deinit_flow;
        trace_sim_clear();
        EXPECT_FALSE(send(c.handle, 0x0201));
        // with_dump reads the state after the send, which works because a refused send leaves
        // every count as it was.
        EXPECT_EQ(trace_lines(), c.dump ? with_dump(c.text) : Lines{c.text});
    }
    bte_deinit_flow = 0;
    // bte_sched_get_msg_count gives the number of free message elements, so 8 means that none is
    // in use.
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
    EXPECT_EQ(bte.ready_list.count, 0);
    EXPECT_EQ(signals(), 0u);
    // Without a signal the task has nothing to wake for, so even a full pump must not call the
    // handler.
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(calls.empty());
}

// A send signals the task only when it finds the ready list empty, since a task that is already
// due drains everything on the list. Losing the signal of the first send would leave the messages
// lying there.
TEST_F(Scheduler, TwoSendsGiveOneSignalAndTwoCalls)
{
    start();
    Recorder r;
    add(r);
    EXPECT_TRUE(send(r.handle, 0x0201));
    EXPECT_TRUE(send(r.handle, 0x0202));
    EXPECT_EQ(signals(), 1u);  // only the first send found the ready list empty
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201", "16:0202"}));
    // the next send after the drain signals again
    EXPECT_TRUE(send(r.handle, 0x0203));
    EXPECT_EQ(signals(), 2u);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
    // The drain gives back the ready-list elements as well as the messages.
    EXPECT_EQ(bte.free_entry_list.count, 8);
}

// Each message has its own place on the ready list, so the drain follows the order of sending and
// does not empty one entry before the next. The two messages for 18 stay apart, with the one for
// 16 between them.
TEST_F(Scheduler, CallsFollowTheOrderOfSendingAcrossEntries)
{
    start();
    Recorder a, b, c;
    add(a);
    add(b);
    add(c);
    const std::pair<uint8_t, uint16_t> sends[] = {
        {18, 0x0301}, {16, 0x0201}, {18, 0x0302}, {17, 0x0601}, {16, 0x0202}};
    for (const auto& [h, cmd] : sends) ASSERT_TRUE(send(h, cmd));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"18:0301", "16:0201", "18:0302", "17:0601", "16:0202"}));
}

TEST_F(Scheduler, HandlerSendingToItselfIsNotReentered)
{
    start();
    Recorder r;
    // The handler sends the next command until 0x0203: 0201 sends 0202, 0202 sends 0203, and 0203
    // sends nothing. The call is logged before on_call runs, so the log holds 1 entry during 0201
    // and 2 during 0202.
    r.on_call = [](Recorder& self, const Call& c) {
        if (c.msg.cmd < 0x0203) {
            const bte_entry_msg_t m = msg_with(uint16_t(c.msg.cmd + 1));
            EXPECT_TRUE(bte_entry_msg_send_intern(self.handle, &m, "self", 1));
            // the new message waits: nothing ran in between
            EXPECT_EQ(self.log->size(), size_t(c.msg.cmd - 0x0200));
        }
    };
    add(r);
    ASSERT_TRUE(send(r.handle, 0x0201));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201", "16:0202", "16:0203"}));
    // A depth above 1 would mean that a send had run the handler from inside itself.
    EXPECT_EQ(r.max_depth, 1);
    // each send from inside the drain found the ready list empty and signalled; the task then
    // wakes to an empty list and calls nobody
    EXPECT_EQ(signals(), 3u);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Scheduler, HandlerRunningMeansNoNesting)
{
    start();
    Recorder r;
    add(r);
    ASSERT_TRUE(send(r.handle, 0x0201));
    bte.handler_running = 1;  // as if the drain loop were under way
    // Called straight from the test with the flag set, the loop must return at once and leave the
    // ready entry where it is.
    bte_sched_handler();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(bte.ready_list.count, 1);
    // The flag must be cleared by hand, or the task would skip the work too. The signal from the
    // send is still pending, so the pump needs no new one.
    bte.handler_running = 0;
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201"}));
}

TEST_F(Scheduler, NoMessageElementLeft)
{
    // Three message elements against eight entry elements, so the messages run out first.
    start(3, 8);
    Recorder r;
    add(r);
    for (uint16_t i = 0; i < 3; i++) ASSERT_TRUE(send(r.handle, uint16_t(0x0201 + i)));
    trace_sim_clear();
    EXPECT_FALSE(send(r.handle, 0x02FF));
    EXPECT_EQ(trace_lines(), with_dump("!!!bte_entry_msg_send_intern: test.c<7> no msg elem for "
                                       "handle 16"));
    // Index 0 is the message line of the dump. The failed send did not raise the mark above 3.
    EXPECT_EQ(dump_lines()[0], "!!!bte_entry_msg_dump: msg elem num total 3, used 3, mark 3");
    EXPECT_EQ(r.handle, 16);
    EXPECT_EQ(bte.entry[0].msg_queue.count, 3);
    EXPECT_EQ(bte.ready_list.count, 3);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201", "16:0202", "16:0203"}));
    // Draining brings use down to 0, but the mark stays at its highest value.
    EXPECT_EQ(dump_lines()[0], "!!!bte_entry_msg_dump: msg elem num total 3, used 0, mark 3");
}

TEST_F(Scheduler, NoEntryElementLeftTakesTheMessageBack)
{
    // Eight message elements but only two ready-list elements. The third send gets a message
    // element, finds no entry element and must undo the first step.
    start(8, 2);
    Recorder r;
    add(r);
    ASSERT_TRUE(send(r.handle, 0x0201));
    ASSERT_TRUE(send(r.handle, 0x0202));
    trace_sim_clear();
    EXPECT_FALSE(send(r.handle, 0x02FF));
    EXPECT_EQ(trace_lines(), with_dump("!!!bte_entry_msg_send_intern: test.c<7> no entry elem "
                                       "for handle 16"));
    // the refused message is in no queue: its buffer stays the caller's alone
    EXPECT_EQ(bte.entry[0].msg_queue.count, 2);
    // Two of the eight are queued. A 5 here would mean that the refused send had kept its element.
    EXPECT_EQ(bte_sched_get_msg_count(), 6);
    EXPECT_EQ(dump_lines()[1], "!!!bte_entry_msg_dump: entry elem num total 2, used 2, mark 2");
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201", "16:0202"}));
    bte_entry_msg_t m;
    // The handler took both accepted messages, so a message found here could only be the refused
    // 0x02FF.
    EXPECT_FALSE(bte_entry_msg_recv_intern(r.handle, &m, "test.c", 9));
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
}

TEST_F(Scheduler, DeletedEntryIsNotCalledForWhatWasSentToIt)
{
    start();
    Recorder a, b, late;
    add(a);  // 16
    add(b);  // 17
    ASSERT_TRUE(send(16, 0x0201));
    ASSERT_TRUE(send(17, 0x0301));
    ASSERT_TRUE(send(16, 0x0202));
    ASSERT_TRUE(bte_coroutine_delete(16));
    // Of three messages sent, only the one for 17 still holds an element: 8 - 1 = 7.
    EXPECT_EQ(bte_sched_get_msg_count(), 7);  // its two messages are free again
    // a new entry in the same place gets nothing of the old one's
    add(late);
    ASSERT_EQ(late.handle, 16);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"17:0301"}));
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
    // The ready-list elements of the deleted entry's two sends have come back as well, although
    // nobody was called for them.
    EXPECT_EQ(bte.free_entry_list.count, 8);
}

TEST_F(Scheduler, EntryDeletedByAnEarlierHandlerIsSkipped)
{
    start();
    Recorder killer, victim;
    // Runs inside the drain loop while both messages for 17 are still waiting, so the loop must
    // cope with an entry that vanishes under it.
    killer.on_call = [](Recorder&, const Call&) { EXPECT_TRUE(bte_coroutine_delete(17)); };
    add(killer);  // 16
    add(victim);  // 17
    ASSERT_TRUE(send(16, 0x0201));
    ASSERT_TRUE(send(17, 0x0301));
    ASSERT_TRUE(send(17, 0x0302));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201"}));
    // Delete frees the victim's two queued messages, and the drain returns the ready-list
    // elements, so both free lists are full again.
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
    EXPECT_EQ(bte.free_entry_list.count, 8);
}

TEST_F(Scheduler, ReceiveAndPeekCopyTheMessage)
{
    start();
    Recorder r;
    add(r);
    // Each field gets its own nonzero value, so a field that is dropped or swapped in copying
    // shows in same(). p_data is only compared as a pointer.
    bte_entry_msg_t sent{};
    sent.cmd = 0x0202;
    sent.reserved = 0x1111;
    sent.flags = BTE_MSG_FLAG_OWNED | BTE_MSG_FLAG_START;
    sent.data_offset = 19;
    sent.data_len = 27;
    sent.param = 0x0040;
    sent.p_data = &sent;
    sent.extra = 0xDEADBEEF;
    ASSERT_TRUE(bte_entry_msg_send_intern(r.handle, &sent, "test.c", 1));
    // Taken before sent.cmd is cleared, so it holds what the queue should deliver.
    const bte_entry_msg_t copy = sent;
    sent.cmd = 0;  // the queue holds its own copy

    bte_entry_msg_t got{};
    ASSERT_TRUE(bte_entry_msg_peek_intern(r.handle, &got, "test.c", 2));
    EXPECT_TRUE(same(got, copy));
    // Peek leaves the message queued, so its element is still in use. The receive below returns it
    // and brings the count to 8.
    EXPECT_EQ(bte_sched_get_msg_count(), 7);
    // Clears what the peek wrote, so that the next comparison can pass only if the receive fills
    // the message itself.
    std::memset(&got, 0, sizeof got);
    ASSERT_TRUE(bte_entry_msg_recv_intern(r.handle, &got, "test.c", 3));
    EXPECT_TRUE(same(got, copy));
    EXPECT_EQ(bte_sched_get_msg_count(), 8);

    trace_sim_clear();
    EXPECT_FALSE(bte_entry_msg_recv_intern(r.handle, &got, "test.c", 4));
    EXPECT_FALSE(bte_entry_msg_peek_intern(r.handle, &got, "test.c", 5));
    EXPECT_EQ(trace_sim_count(), 0u);  // an empty queue is no error
}

TEST_F(Scheduler, ReceiveAndPeekCheckTheHandle)
{
    start();
    bte_entry_msg_t m;
    // No entry is created in this test, so 16 and 21 pass the range check and fail as not created,
    // while 9 and 22 fail the range check.
    const struct {
        bool peek;
        uint8_t handle;
        std::string text;
    } cases[] = {
        {false, 9, "!!!bte_entry_msg_recv_intern: f.c<3> invalid handle 9"},
        {false, 21, "!!!bte_entry_msg_recv_intern: f.c<3> handle 21 not created"},
        {true, 22, "!!!bte_entry_msg_peek_intern: f.c<3> invalid handle 22"},
        {true, 16, "!!!bte_entry_msg_peek_intern: f.c<3> handle 16 not created"},
    };
    for (const auto& c : cases) {
        trace_sim_clear();
        EXPECT_FALSE(c.peek ? bte_entry_msg_peek_intern(c.handle, &m, "f.c", 3)
                            : bte_entry_msg_recv_intern(c.handle, &m, "f.c", 3));
        EXPECT_EQ(trace_lines(), with_dump(c.text));
    }
}

TEST_F(Scheduler, DumpShowsUseAndHighWaterMarks)
{
    start(8, 8);
    Recorder a, b;
    add(a);
    add(b);
    // Five messages for 16 and one for 17 wait together, which sets both marks to 6. After the
    // drain a single new send makes use 1, and the marks stay at 6.
    for (int i = 0; i < 5; i++) ASSERT_TRUE(send(16, 0x0201));
    ASSERT_TRUE(send(17, 0x0301));
    ASSERT_TRUE(os_sim_pump());
    ASSERT_TRUE(send(17, 0x0302));
    trace_sim_clear();
    // The dump can be called on its own and returns true. Its id is the table index, so handle 17
    // appears as id 1 with the one waiting message.
    EXPECT_TRUE(bte_entry_msg_dump());
    EXPECT_EQ(trace_lines(), (Lines{
                                 "!!!bte_entry_msg_dump: msg elem num total 8, used 1, mark 6",
                                 "!!!bte_entry_msg_dump: entry elem num total 8, used 1, mark 6",
                                 "!!!bte_entry_msg_dump: id 0, flags 0x0001, count 0",
                                 "!!!bte_entry_msg_dump: id 1, flags 0x0001, count 1",
                                 "!!!bte_entry_msg_dump: id 2, flags 0x0000, count 0",
                                 "!!!bte_entry_msg_dump: id 3, flags 0x0000, count 0",
                                 "!!!bte_entry_msg_dump: id 4, flags 0x0000, count 0",
                                 "!!!bte_entry_msg_dump: id 5, flags 0x0000, count 0",
                             }));
    for (uint32_t i = 0; i < trace_sim_count(); i++) EXPECT_EQ(trace_sim_type(i), kRuntimeError);
}

TEST_F(Scheduler, InitStopsAtTheFirstAllocationThatFails)
{
    otp.bte_reserve_elem_num = 2;
    // With nth 1 nothing has been allocated yet; with nth 4 all three arrays exist and creating
    // the task fails. That leaves nth - 1 blocks, which init does not free itself.
    for (uint32_t nth = 1; nth <= 4; nth++) {  // three arrays, then the task
        os_sim_reset();
        // Clears what the previous round left, so that the block count below is a clean baseline.
        bte_sched_deinit();
        const uint32_t blocks = os_sim_mem_blocks();
        os_sim_mem_fail_nth(nth);
        EXPECT_FALSE(bte_sched_init()) << nth;
        EXPECT_EQ(os_sim_task_count(), 0u);
        // the arrays made before the failure are there until bte_sched_deinit
        EXPECT_EQ(os_sim_mem_blocks(), blocks + nth - 1) << nth;
        bte_sched_deinit();
        EXPECT_EQ(os_sim_mem_blocks(), blocks);
    }
    os_sim_reset();
    ASSERT_TRUE(bte_sched_init());
    // The two reserve elements are kept on their own list and do not lower the count of the free
    // message list.
    EXPECT_EQ(bte.reserve_list.count, 2);
    EXPECT_EQ(bte.free_msg_list.count, otp.bte_msg_elem_num);
    EXPECT_EQ(bte.free_entry_list.count, otp.bte_entry_elem_num);
    EXPECT_NE(os_sim_task_find("UpperStackTask"), nullptr);
}

TEST_F(Scheduler, FreeListsHoldTheElementsInAddressOrder)
{
    start(4, 3);
    // Nothing has been sent yet, so the lists still have the order that init gave them: place i
    // holds array element i.
    for (uint16_t i = 0; i < 4; i++)
        EXPECT_EQ(os_queue_peek(&bte.free_msg_list, i), &bte.p_msg_array[i]);
    for (uint16_t i = 0; i < 3; i++)
        EXPECT_EQ(os_queue_peek(&bte.free_entry_list, i), &bte.p_entry_array[i]);
}

TEST_F(Scheduler, TaskEndsItselfWhenAskedInTaskMode2)
{
    otp.bte_task_mode = OTP_BTE_TASK_SELF_END;
    start();
    Recorder r;
    add(r);
    // Bit 0 asks the task to end. Bit 1 is set as well, to show that the task clears only the bit
    // it answers.
    bte_deinit_flow = 0x03;
    // Wakes the task without a message; otherwise it would not run and see the request.
    bte_sched_trigger();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_find("UpperStackTask"), nullptr);
    EXPECT_EQ(bte_deinit_flow, 0x02);  // bit 0 answered, the rest left alone
    bte_sched_del_task();              // the task is gone already: the handle is only cleared
    EXPECT_EQ(bte.p_task_handle, nullptr);
}

TEST_F(Scheduler, OtherTaskModesKeepServingUntilDeleted)
{
    otp.bte_task_mode = 0;
    start();
    Recorder r;
    add(r);
    // The send must come before the flag is set, since any send after that is refused.
    ASSERT_TRUE(send(r.handle, 0x0201));
    bte_deinit_flow = 0x01;  // later sends fail, but the task still drains what it has
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(call_list(), (Lines{"16:0201"}));
    EXPECT_NE(os_sim_task_find("UpperStackTask"), nullptr);
    bte_sched_del_task();
    EXPECT_EQ(bte.p_task_handle, nullptr);
    EXPECT_EQ(os_sim_task_find("UpperStackTask"), nullptr);
    // In this mode the task does not answer the request, so bit 0 is still set after the task has
    // been deleted.
    EXPECT_EQ(bte_deinit_flow, 0x01);
}

TEST_F(Scheduler, FailedTriggerIsTraced)
{
    start();
    // With the task gone, the signal has no receiver, so the trigger fails. The failure gives one
    // trace line and no dump.
    ASSERT_TRUE(os_task_delete(bte.p_task_handle));
    trace_sim_clear();
    bte_sched_trigger();
    EXPECT_EQ(trace_lines(), (Lines{"!!!bte_sched_trigger: os_task_signal_send failed"}));
}

// Senders on other threads while the task drains: every message reaches its handler once and
// each sender's messages keep their order.
TEST_F(Scheduler, SendersOnOtherThreadsLoseNothing)
{
    constexpr int kPerSender = 150;
    // Room for all 300 messages at once, so no send can fail for lack of elements, however slowly
    // the task drains.
    otp.bte_msg_elem_num = 2 * kPerSender;
    otp.bte_entry_elem_num = 2 * kPerSender;
    ASSERT_TRUE(bte_sched_init());  // free running: the task drains while the others send
    Recorder r;
    add(r);
    // Both threads count failures here, so the counter has to be atomic. The check itself waits
    // until they are joined.
    std::atomic<int> failed{0};
    // The param carries sender and sequence number: the first thread sends 0 to 149, the second
    // 0x1000 to 0x1095.
    auto sender = [&](uint16_t base) {
        for (int i = 0; i < kPerSender; i++) {
            const bte_entry_msg_t m = msg_with(0x0200, uint16_t(base + i));
            if (!bte_entry_msg_send_intern(r.handle, &m, "thread", 1)) ++failed;
        }
    };
    std::thread one(sender, 0), two(sender, 0x1000);
    one.join();
    two.join();
    // Only after both joins is everything sent, so this pump finishes the last messages before the
    // calls are examined.
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(calls.size(), size_t(2 * kPerSender));
    int next[2] = {0, 0};
    for (const auto& c : calls) {
        ASSERT_TRUE(c.got);
        // Params from 0x1000 up belong to the second sender. The low 12 bits are its sequence
        // number, so 0x1005 must arrive as that sender's sixth message.
        const int who = c.msg.param >= 0x1000;
        EXPECT_EQ(c.msg.param & 0x0FFF, next[who]++);
    }
    // Every element of both kinds is free again, so none was lost between the threads and the
    // draining task.
    EXPECT_EQ(bte_sched_get_msg_count(), 2 * kPerSender);
    EXPECT_EQ(bte.free_entry_list.count, 2 * kPerSender);
    EXPECT_EQ(r.max_depth, 1);
}

}  // namespace
