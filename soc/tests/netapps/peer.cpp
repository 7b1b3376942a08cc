// Peer programs of the network tests.

#include "peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nettest {

namespace {

// Milliseconds left until end, at least 0.
int left_ms(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Writes a decimal number without the C library (in the child between fork and exec).
void put_number(char* out, long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *out++ = digits[--n];
    *out = 0;
}

}  // namespace

bool Peer::start(const PeerOptions& options)
{
    stop();
    error_.clear();
    lines_.clear();
    buffer_.clear();
    exited_ = false;
    if (options.argv.empty()) {
        error_ = "no program";
        return false;
    }

    // everything the child needs is made before the fork
    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LISTEN_", 7) != 0) env_text.emplace_back(*e);
    }
    for (const auto& e : options.env) env_text.push_back(e);
    if (options.listen_fd >= 0) env_text.emplace_back("LISTEN_FDS=1");
    char listen_pid[48] = "LISTEN_PID=";
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    if (options.listen_fd >= 0) envp.push_back(listen_pid);
    envp.push_back(nullptr);

    int out[2], status_pipe[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe";
        return false;
    }
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        error_ = "pipe";
        return false;
    }
    int err_fd = -1;
    if (!options.stderr_file.empty())
        err_fd = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        if (err_fd >= 0) dup2(err_fd, 2);
        if (options.listen_fd >= 0) {
            if (options.listen_fd != 3) {
                dup2(options.listen_fd, 3);
            } else {
                int flags = fcntl(3, F_GETFD);
                fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);
            }
            put_number(listen_pid + 11, long(getpid()));
        }
        int fd0 = open("/dev/null", O_RDONLY);
        if (fd0 >= 0) dup2(fd0, 0);
        execvpe(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!write(status_pipe[1], &e, sizeof e);
        _exit(127);
    }
    close(out[1]);
    close(status_pipe[1]);
    if (err_fd >= 0) close(err_fd);
    if (pid < 0) {
        close(out[0]);
        close(status_pipe[0]);
        error_ = "fork";
        return false;
    }
    pid_ = pid;
    out_ = out[0];
    // a descriptor that turns readable when the child ends, for bounded waits on it
    pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
    // the status pipe closes at the exec; an errno in it means the program could not run
    int e = 0;
    ssize_t n = read(status_pipe[0], &e, sizeof e);
    close(status_pipe[0]);
    if (n == sizeof e) {
        error_ = "cannot run " + options.argv[0] + ": " + std::strerror(e);
        stop();
        return false;
    }
    return true;
}

bool Peer::fill(int timeout_ms)
{
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    buffer_.append(chunk, size_t(n));
    return true;
}

bool Peer::read_line(std::string& line, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            lines_.push_back(line);
            return true;
        }
        if (!fill(left_ms(end))) return false;
    }
}

bool Peer::read_until(const std::string& prefix, std::string& line, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (read_line(line, left_ms(end)))
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::string Peer::read_all(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(left_ms(end))) {
    }
    std::string all;
    all.swap(buffer_);
    return all;
}

int Peer::wait_exit(int timeout_ms)
{
    if (exited_) return status_;
    if (pid_ < 0) return -1;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return -1;
    }
    int st = 0;
    if (waitpid(pid_, &st, 0) != pid_) return -1;
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void Peer::stop()
{
    if (pid_ > 0) {
        if (!exited_) {
            // the whole group: a server may have children of its own (tftpd's transfers)
            kill(-pid_, SIGTERM);
            if (wait_exit(5000) < 0) {
                kill(-pid_, SIGKILL);
                int st;
                waitpid(pid_, &st, 0);
                exited_ = true;
            }
        }
        kill(-pid_, SIGKILL);
    }
    if (out_ >= 0) close(out_);
    if (pidfd_ >= 0) close(pidfd_);
    out_ = pidfd_ = -1;
    pid_ = -1;
}

int run_program(const std::vector<std::string>& argv, std::string* output, int timeout_ms)
{
    Peer p;
    PeerOptions o;
    o.argv = argv;
    if (!p.start(o)) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out = p.read_all(timeout_ms);
    if (output) *output = out;
    int st = p.wait_exit(left_ms(end));
    return st;
}

TempDir::TempDir()
{
    char name[] = "/tmp/netapps-XXXXXX";
    if (mkdtemp(name) != nullptr) {
        path_ = name;
        chmod(name, 0755);
    }
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string python()
{
    return NETAPPS_PYTHON;
}

std::string script(const std::string& name)
{
    return std::string(NETAPPS_SCRIPTS) + "/" + name;
}

}  // namespace nettest
