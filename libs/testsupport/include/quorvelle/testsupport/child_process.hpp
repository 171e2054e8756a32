#pragma once
// Runs one test of the current test program again in a child process, for cases that need a
// process of their own: a different environment, a crash at a random point, a fresh standard
// error. The child sees the same test name; it tells itself apart by an environment variable
// that the parent sets.
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvelle::testsupport {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string standard_error;  // with the standard output mixed in when asked for
};

// Starts this test program with `--gtest_filter=<test>` and the environment changed as given
// ("NAME=value" sets, "NAME" alone removes); its standard output and error go to /dev/null.
// Gives the process id, or -1.
pid_t spawn_self(const std::string& test, const std::vector<std::string>& environment_changes);

// The same, waiting for the child and collecting its exit code and standard error (and its
// standard output too, in the same text, with `with_output`).
ChildResult run_self_in_child(const std::string& test, const std::vector<std::string>& environment_changes,
                              bool with_output = false);

}  // namespace quorvelle::testsupport
