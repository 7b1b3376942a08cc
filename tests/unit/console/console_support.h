// The console tests' common ground: every test runs in a folder of its own (scripts, help
// files and the command log are made there), on slot 0 with its defaults in IDE test mode (no
// probe behind it), with no variables, labels or parameter frames left from another test.
#ifndef CONSOLE_TEST_SUPPORT_H
#define CONSOLE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "zor_ep_global.h"

namespace console_test {

namespace fs = std::filesystem;

// Puts the shared lists of the command language back to empty.
void clear_lists();

class ConsoleTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file in the test's folder.
    void write(const std::string& name, const std::string& text);
    std::string read(const std::string& name);

    // Runs `text` as a script through the runner; its output is kept in `out`.
    BOOL run(const std::string& text);
    // Runs one command word with its arguments in `args` (the rest of its line).
    BOOL cmd(const std::string& line);

    std::string out;  // what the last run printed
    fs::path dir;

   private:
    fs::path before_;
};

}  // namespace console_test

#endif
