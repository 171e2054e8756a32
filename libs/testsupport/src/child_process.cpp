/*
 * Starts helper programs, and this test program itself, with a changed environment and chosen
 * standard streams. Both ways of running a test again go through `environment_with` and
 * `spawn_process`; `spawn_self` leaves the child for the caller to wait for, while
 * `run_self_in_child` reads its output to the end and reaps it.
 */
#include "quorvelle/testsupport/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process.hpp"

extern char** environ;

namespace quorvelle::testsupport {
namespace {

// The result points into `items`, which must outlive it unchanged.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& change : changes) {
    auto eq = change.find('=');
    // The '=' keeps a change of "PATH" from removing "PATHEXT=...". Changes apply in order, so the
    // last one for a name wins.
    std::string prefix = change.substr(0, eq) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    if (eq != std::string::npos) env.push_back(change);
  }
  return env;
}

[[nodiscard]] std::expected<pid_t, std::string> spawn_process(std::vector<std::string> args, std::vector<std::string> env,
                                                int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&](int fd, int target, int flags) {
    if (fd >= 0) {
      // The copy made by dup2 does not carry close-on-exec, so a descriptor opened with O_CLOEXEC
      // still reaches the child under its target number. The caller keeps ownership of `fd`.
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  };
  route(in_fd, 0, O_RDONLY);
  route(out_fd, 1, O_WRONLY);
  route(err_fd, 2, O_WRONLY);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, so the text is made from `rc`, not errno.
  if (rc != 0) return std::unexpected(args[0] + ": " + std::strerror(rc));
  return pid;
}

pid_t spawn_self(const std::string& test, const std::vector<std::string>& environment_changes) {
  auto child = spawn_process({"/proc/self/exe", "--gtest_filter=" + test}, environment_with(environment_changes), -1,
                             -1, -1);
  return child ? *child : -1;
}

ChildResult run_self_in_child(const std::string& test, const std::vector<std::string>& environment_changes,
                              bool with_output) {
  ChildResult result;
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  auto child = spawn_process({"/proc/self/exe", "--gtest_filter=" + test}, environment_with(environment_changes), -1,
                             with_output ? err_pipe[1] : -1, err_pipe[1]);
  // Only the child may hold the write end now, or the read loop would never see the end.
  close(err_pipe[1]);
  if (!child) {
    close(err_pipe[0]);
    result.standard_error = child.error();
    return result;
  }
  char buffer[4096];
  // Reading comes before waiting: a child that filled the pipe would block, and a parent already
  // in waitpid would never empty it.
  for (;;) {
    ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      result.standard_error.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(err_pipe[0]);
  int status = 0;
  waitpid(*child, &status, 0);
  // A child ended by a signal leaves the exit code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace quorvelle::testsupport
