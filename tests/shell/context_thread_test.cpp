// The start-up thread that builds the application context: its stack, and the exit code 101 when
// the context cannot be built (no display needed).
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "shell/context_thread.hpp"

namespace quorvelle::shell {
namespace {

std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

const app::AssetTable kNoFiles{};

TEST(ContextThread, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
  pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack = 0;
  auto context = build_context_on_large_stack([&] {
    other_thread = !pthread_equal(caller, pthread_self());
    stack = current_stack_size();
    return app::config::build_app_context(kNoFiles, {"'sha256-shell'"});
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStack);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.assets.csp_hashes("/index.html"), std::vector<std::string>{"'sha256-shell'"});
}

TEST(ContextThreadDeathTest, AContextThatCannotBeBuiltEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_large_stack([]() -> std::expected<app::config::AppContext, std::string> {
                return std::unexpected(std::string("the version x is not a semantic version"));
              }),
              testing::ExitedWithCode(101), "could not be built: the version x is not a semantic version\n");
  EXPECT_EXIT(build_context_on_large_stack([]() -> std::expected<app::config::AppContext, std::string> {
                throw std::runtime_error("broken invariant");
              }),
              testing::ExitedWithCode(101), "broken invariant");
}

}  // namespace
}  // namespace quorvelle::shell
