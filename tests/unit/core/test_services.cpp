// Output rule, guarded allocation, the end of the program, the file search, sleeping and the
// socket helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "write_calls.h"

#ifdef _WIN32
#include <io.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
struct socket_library {
    socket_library()
    {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~socket_library() { WSACleanup(); }
};
socket_library the_socket_library;
#endif

SOCKET tcp_socket()
{
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

// A listening socket on the loopback interface; its port through `port`.
SOCKET listener(unsigned short* port)
{
    SOCKET s = tcp_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return INVALID_SOCKET;
    if (listen(s, 1) != 0) return INVALID_SOCKET;
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// A connected pair over the loopback interface.
void tcp_pair(SOCKET* client, SOCKET* server)
{
    unsigned short port = 0;
    SOCKET l = listener(&port);
    ASSERT_NE(l, INVALID_SOCKET);
    SOCKET c = tcp_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET s = accept(l, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    zor_ep_plat_close_socket(l);
    *client = c;
    *server = s;
}

// A socket is still open when the system still knows its options.
bool socket_open(SOCKET s)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0;
}

std::string exe_dir()
{
    char dir[4096];
    EXPECT_TRUE(zor_ep_plat_exe_dir(dir, sizeof dir));
    return dir;
}

void write_file(const fs::path& p, const std::string& text)
{
    FILE* f = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string read_all(FILE* f)
{
    std::string out;
    int c;
    while ((c = std::getc(f)) != EOF) out.push_back(static_cast<char>(c));
    return out;
}

}  // namespace

// ---- output rule ----------------------------------------------------------------------------

class Output : public slot_test {};

TEST_F(Output, StdoutAndTheCurrentSlotsLog)
{
    FILE* log0 = std::tmpfile();
    FILE* log1 = std::tmpfile();
    ASSERT_NE(log0, nullptr);
    ASSERT_NE(log1, nullptr);
    config[0].log_file_hdl = log0;
    config[1].log_file_hdl = log1;
    config[1].wr_dbg2file = 1;

    testing::internal::CaptureStdout();
    zor_ep_glb_puts("not logged");  // slot 0 does not log
    acc_num = 1;
    zor_ep_glb_puts("Error 2 : TAP detection failed !");
    zor_ep_glb_printf("value %d\n", 42);
    zor_ep_glb_printf("no line end %s", "here");
    zor_ep_glb_printf("%s", std::string(3000, 'z').c_str());  // longer than the first buffer
    std::string out = testing::internal::GetCapturedStdout();

    const std::string longz(3000, 'z');
    EXPECT_EQ(out,
              "not logged\nError 2 : TAP detection failed !\nvalue 42\nno line end here" + longz);
    // The log copy always ends with a line end and is flushed at once (read without closing).
    EXPECT_EQ(stream_text(log1),
              "Error 2 : TAP detection failed !\nvalue 42\nno line end here\n" + longz + "\n");
    EXPECT_EQ(stream_text(log0), "");
    std::fclose(log0);
    std::fclose(log1);
}

#ifndef _WIN32
// Quiet console text (the service loop's line for every packet) is not written by a flush of
// standard output, the one a GDB reply makes; it comes out ahead of the next console message,
// in order, and with the console's flush.
TEST_F(Output, QuietTextWaitsForTheNextMessageOrTheConsolesFlush)
{
    const zor_ep_out quiet = ZOR_EP_OUT_ASIS | ZOR_EP_OUT_HELD | ZOR_EP_OUT_QUIET;
    testing::internal::CaptureStdout();
    zor_ep_glb_outf(0, quiet, ZOR_EP_OUT_NONE, "Access %d TAP number = %d\n", 0, 1);
    zor_ep_glb_outf(1, quiet, ZOR_EP_OUT_NONE, "Access %d TAP number = %d\n", 1, 1);
    const long before = write_calls();
    std::fflush(stdout);
    EXPECT_EQ(write_calls() - before, 0);
    zor_ep_glb_puts("a message");
    zor_ep_glb_outf(0, ZOR_EP_OUT_LINE | ZOR_EP_OUT_QUIET, ZOR_EP_OUT_NONE,
                    "Access 0 TAP number = 2");
    zor_ep_glb_flush_console();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Access 0 TAP number = 1\nAccess 1 TAP number = 1\na message\n"
              "Access 0 TAP number = 2\n");
}
#endif

// ---- allocation and the end of the program -----------------------------------------------

class Services : public slot_test {};

TEST_F(Services, MallocGivesZeroedBlocks)
{
    auto* p = static_cast<unsigned char*>(zor_ep_glb_malloc(16, 4));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
    std::free(p);
    void* z = zor_ep_glb_malloc(0, 8);  // an empty request still gives a block to release
    EXPECT_NE(z, nullptr);
    std::free(z);
}

TEST_F(Services, MallocRefusesAnOverflowingProduct)
{
    config[0].error_no_exit = 1;  // the failure returns instead of ending the test
    testing::internal::CaptureStdout();
    void* p = zor_ep_glb_malloc(SIZE_MAX / 2 + 2, 2);  // wraps to a tiny product
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(out, "malloc failed,press any key to exit!\n");
}

TEST_F(Services, ExitWithErrorNoExitReturnsAndClosesNothing)
{
    unsigned short port = 0;
    SOCKET l = listener(&port);
    ASSERT_NE(l, INVALID_SOCKET);
    socketid[0] = l;
    config[0].error_no_exit = 1;
    config[0].quit_dead_without_input = 0;
    testing::internal::CaptureStdout();
    BOOL went_on = zor_ep_glb_exit(3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(went_on, FALSE);
    EXPECT_EQ(out, "");  // no prompt, no wait for a key
    EXPECT_EQ(socketid[0], l);
    EXPECT_TRUE(socket_open(l));
    zor_ep_plat_close_socket(l);
    socketid[0] = 0;
}

namespace {
SOCKET watched_socket = INVALID_SOCKET;
void report_socket_state()
{
    // Runs inside std::exit, after zor_ep_glb_exit has done its work.
#ifndef _WIN32
    bool closed = fcntl(watched_socket, F_GETFD) == -1;
    std::fprintf(stderr, closed ? "listener closed\n" : "listener open\n");
#endif
    std::fprintf(stderr, socketid[0] == 0 ? "slot socket cleared\n" : "slot socket kept\n");
}
void report_stdin_untouched()
{
    int c = std::getchar();
    std::fprintf(stderr, c == 'k' ? "stdin untouched\n" : "stdin read\n");
}
// Standard input reads one "k" from a file.
void stdin_with_one_key()
{
    FILE* in = std::tmpfile();
    std::fputs("k", in);
    std::fflush(in);
    std::rewind(in);
    dup2(fileno(in), 0);
}
}  // namespace

// A slot with QUIT_DEAD_AUTO ends at once with the fatal status (whatever the caller's code),
// closing the listening sockets.
TEST_F(Services, ExitQuitDeadAuto)
{
#ifdef _WIN32
    const char* expected = "slot socket cleared\n";
#else
    GTEST_FLAG_SET(death_test_style, "fast");
    const char* expected = "listener closed\nslot socket cleared\n";
#endif
    EXPECT_EXIT(
        {
            unsigned short port = 0;
            watched_socket = listener(&port);
            socketid[0] = watched_socket;
            config[0].quit_dead_without_input = 1;
            config[0].if_type = 1;  // the USB device is closed too (safe when not open)
            std::atexit(report_socket_state);
            (void)zor_ep_glb_exit(3);
            std::fprintf(stderr, "returned\n");
            std::_Exit(99);
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), expected);
}

// Without QUIT_DEAD_AUTO the program prompts and waits for one key first; code -1 never waits.
// Both end with the fatal status.
TEST_F(Services, ExitPromptsUnlessCodeIsMinusOne)
{
#ifndef _WIN32
    GTEST_FLAG_SET(death_test_style, "fast");
#endif
    EXPECT_EXIT(
        {
            stdin_with_one_key();
            config[0].wr_dbg2file = 1;
            config[0].log_file_hdl = stderr;  // the log copy shows what was printed
            std::atexit(report_stdin_untouched);
            (void)zor_ep_glb_exit(5);
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "Press any key to exit the program...\nstdin read\n");
    EXPECT_EXIT(
        {
            stdin_with_one_key();
            config[0].wr_dbg2file = 1;
            config[0].log_file_hdl = stderr;
            std::atexit(report_stdin_untouched);
            (void)zor_ep_glb_exit(-1);
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "^stdin untouched\n$");
}

// The end itself ends the program whatever ERROR_NO_EXIT says (nothing is left to serve), with
// the status asked for, and waits for a key only when asked to and QUIT_DEAD_AUTO is clear.
TEST_F(Services, EndIgnoresErrorNoExit)
{
#ifndef _WIN32
    GTEST_FLAG_SET(death_test_style, "fast");
#endif
    struct Row {
        BOOL quit_dead, wait_key;
        int status;
        const char* expected;
    };
    const Row rows[] = {
        {1, TRUE, ZOR_EP_EXIT_FATAL, "^stdin untouched\n$"},
        {0, FALSE, ZOR_EP_EXIT_FATAL, "^stdin untouched\n$"},
        {0, TRUE, ZOR_EP_EXIT_FATAL, "Press any key to exit the program...\nstdin read\n"},
        {1, TRUE, ZOR_EP_EXIT_OK, "^stdin untouched\n$"},
    };
    for (const Row& r : rows) {
        EXPECT_EXIT(
            {
                stdin_with_one_key();
                config[0].error_no_exit = 1;
                config[0].quit_dead_without_input = r.quit_dead;
                config[0].wr_dbg2file = 1;
                config[0].log_file_hdl = stderr;
                std::atexit(report_stdin_untouched);
                zor_ep_glb_end(r.wait_key, r.status);
            },
            testing::ExitedWithCode(r.status), r.expected);
    }
}

// ---- file search ----------------------------------------------------------------------------

class FileSearch : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        old_cwd_ = fs::current_path();
        work_ = fs::temp_directory_path() /
                ("zor_ut_search_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(work_ / "run");
        fs::create_directories(work_ / "bin");
        fs::current_path(work_ / "run");  // another working directory
        saved_argc_ = argc_buf;
        saved_argv_ = argv_buf;
    }
    void TearDown() override
    {
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(work_, ec);
        argc_buf = saved_argc_;
        argv_buf = saved_argv_;
        slot_test::TearDown();
    }
    fs::path old_cwd_, work_;
    int saved_argc_ = 0;
    char** saved_argv_ = nullptr;
};

TEST_F(FileSearch, AsGivenRelativeToTheWorkingDirectory)
{
    write_file(work_ / "run" / "here.cfg", "here");
    FILE* f = zor_ep_glb_fopen("here.cfg", "rb", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "here");
    std::fclose(f);
}

TEST_F(FileSearch, BesideTheRunningExecutable)
{
    // The test binary finds a file beside itself although it runs elsewhere.
    const std::string name =
        "zor_ut_beside_" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".cfg";
    const fs::path beside = fs::path(exe_dir()) / name;
    write_file(beside, "beside");
    static char prog[] = "unit_global";  // invoked without a directory
    static char* argv[] = {prog, nullptr};
    argc_buf = 1;
    argv_buf = argv;
    FILE* f = zor_ep_glb_fopen(name.c_str(), "rb", 0);
    std::error_code ec;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "beside");
    std::fclose(f);
    fs::remove(beside, ec);

    char path[4096];
    FILE* g = zor_ep_glb_get_exe_path(path, sizeof path, "zor_ut_no_such_file", "rb", 1);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(std::string(path), exe_dir() + "zor_ut_no_such_file");
}

#ifndef _WIN32
TEST_F(FileSearch, InTheDirectoryOfTheProgramAsInvoked)
{
    write_file(work_ / "bin" / "prog.cfg", "invoked");
    std::string prog = (work_ / "bin" / "zor_probe_driver").string();
    std::vector<char> arg0(prog.begin(), prog.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};
    argc_buf = 1;
    argv_buf = argv;
    char path[4096];
    zor_ep_glb_getcurrentpath(path, sizeof path, "prog.cfg");
    EXPECT_EQ(std::string(path), (work_ / "bin" / "prog.cfg").string());
    FILE* f = zor_ep_glb_fopen("prog.cfg", "rb", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "invoked");
    std::fclose(f);
    argv_buf = nullptr;
    argc_buf = 0;
}
#else
TEST_F(FileSearch, InTheWorkingDirectoryWithBackslash)
{
    char path[4096];
    zor_ep_glb_getcurrentpath(path, sizeof path, "prog.cfg");
    std::string p(path);
    EXPECT_EQ(p.substr(p.size() - 9), "\\prog.cfg");
}
#endif

TEST_F(FileSearch, FailureIsReportedOnceAndLogged)
{
    FILE* log = std::tmpfile();
    config[0].wr_dbg2file = 1;
    config[0].log_file_hdl = log;
    testing::internal::CaptureStdout();
    FILE* f = zor_ep_glb_fopen("zor_ut_missing.cfg", "rb", 0);
    FILE* g = zor_ep_glb_fopen("zor_ut_missing2.cfg", "rb", 1);  // quiet: only the log
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(out, "Open file zor_ut_missing.cfg failed ..\n");
    EXPECT_EQ(
        stream_text(log),
        "Open file zor_ut_missing.cfg failed !!!\nOpen file zor_ut_missing2.cfg failed !!!\n");
    std::fclose(log);
    EXPECT_EQ(zor_ep_glb_fopen("", "rb", 1), nullptr);
    EXPECT_EQ(zor_ep_glb_fopen(nullptr, "rb", 1), nullptr);
}

// ---- sleeping and sockets -------------------------------------------------------------------

TEST(Platform, SleepWaitsAtLeastTheTime)
{
    auto t0 = std::chrono::steady_clock::now();
    zor_ep_glb_sleep(30);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 25);
}

TEST(Platform, SocketReadAndSend)
{
    SOCKET c = INVALID_SOCKET, s = INVALID_SOCKET;
    tcp_pair(&c, &s);
    ASSERT_NE(c, INVALID_SOCKET);
    EXPECT_EQ(zor_ep_glb_send(c, "+$g#67", 6), 6);
    char buf[16] = {};
    int got = 0;
    while (got < 6) {
        int n = zor_ep_glb_read(s, buf + got, static_cast<int>(sizeof buf) - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buf, 6), "+$g#67");
    zor_ep_plat_close_socket(c);
    EXPECT_EQ(zor_ep_glb_read(s, buf, sizeof buf), 0);  // the peer closed
    zor_ep_plat_close_socket(s);
}
