// A temporary directory for a pseudo-terminal link ("ch341_p0") that probesim makes; removed
// when the test process ends, also when a death test's child ends through the driver's exit.
#ifndef ZOR_TEST_PTY_DIR_H
#define ZOR_TEST_PTY_DIR_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zor_test {

// A plain buffer, not a std::string: the exit handler below runs after the destructors of
// statics made later than its registration.
inline char* pty_dir_name()
{
    static char dir[256];
    return dir;
}

inline void remove_pty_dir()
{
    char* dir = pty_dir_name();
    if (dir[0] == '\0') return;
    ::unlink((std::string(dir) + "/ch341_p0").c_str());
    ::rmdir(dir);
    dir[0] = '\0';
}

// Makes a fresh directory /tmp/<prefix>XXXXXX; the previous one is the caller's to remove.
inline std::string make_pty_dir(const char* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    const char* d = ::mkdtemp(tmpl.data());
    static const bool registered = [] { return std::atexit(remove_pty_dir) == 0; }();
    (void)registered;
    std::snprintf(pty_dir_name(), 256, "%s", d ? d : "");
    return pty_dir_name();
}

}  // namespace zor_test

#endif
