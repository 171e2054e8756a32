#pragma once
// Starting helper processes for the test fixtures.
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvelle::testsupport {

// This process's environment with the changes applied ("NAME=value" sets, "NAME" removes).
std::vector<std::string> environment_with(const std::vector<std::string>& changes);

// Starts `args` (looked up on PATH) with the given standard streams (-1: /dev/null).
[[nodiscard]] std::expected<pid_t, std::string> spawn_process(std::vector<std::string> args, std::vector<std::string> env,
                                                int in_fd, int out_fd, int err_fd);

}  // namespace quorvelle::testsupport
