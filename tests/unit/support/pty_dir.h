// A temporary directory for a pseudo-terminal link ("ch341_p0") that probesim makes; removed
// when the test process ends, also when a death test's child ends through the driver's exit.
#ifndef ZOR_TEST_PTY_DIR_H
#define ZOR_TEST_PTY_DIR_H

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zor_test {

inline std::string& pty_dir_name()
{
    static std::string dir;
    return dir;
}

inline void remove_pty_dir()
{
    std::string& dir = pty_dir_name();
    if (dir.empty()) return;
    ::unlink((dir + "/ch341_p0").c_str());
    ::rmdir(dir.c_str());
    dir.clear();
}

// Makes a fresh directory /tmp/<prefix>XXXXXX; the previous one is the caller's to remove.
inline std::string make_pty_dir(const char* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    const char* d = ::mkdtemp(tmpl.data());
    static const bool registered = [] { return std::atexit(remove_pty_dir) == 0; }();
    (void)registered;
    pty_dir_name() = d ? d : "";
    return pty_dir_name();
}

}  // namespace zor_test

#endif
