// The start-up thread that builds the application context: its stack, and the exit code 101 when
// the context cannot be built (no display needed).
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "shell/context_thread.hpp"

namespace quorvelle::shell {
namespace {

// Checks how the application context is built, first on its dedicated thread and then by calling
// the configuration builder directly. The thread tests pass in a builder callback: one records
// where it runs, the others fail by returned error and by exception. The direct tests run tables
// of versions and dev server addresses through the builder and compare the normalised result or
// the error text. All of the successful builds use the same empty asset table.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // Reads the attributes of the running thread, not the defaults for new ones. On failure the size
  // stays 0, which the stack check below rejects.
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
  // The callback writes to locals by reference. The call returns what the callback built, so both
  // are set before they are checked.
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
  // This style runs the test program afresh for each death test instead of continuing in a bare
  // fork, which matters for a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_large_stack([]() -> std::expected<app::config::AppContext, std::string> {
                return std::unexpected(std::string("the version x is not a semantic version"));
              }),
              testing::ExitedWithCode(101), "could not be built: the version x is not a semantic version\n");
  // An exception leaving a thread's function would end the process by a signal, so exit code 101
  // shows that it was caught. The lambda spells out its return type because a body that only
  // throws would deduce void.
  EXPECT_EXIT(build_context_on_large_stack([]() -> std::expected<app::config::AppContext, std::string> {
                throw std::runtime_error("broken invariant");
              }),
              testing::ExitedWithCode(101), "broken invariant");
}

// What building the configuration checks: the version, and in a development build the address of
// the interface's dev server, which must be the root of an http server on this machine.
TEST(AppContext, ChecksTheVersionAndTheDevelopmentAddress) {
  // An empty address means no dev server, so the context has no dev part.
  auto release = app::config::build_app_context(kNoFiles, {}, "0.3.0", "");
  ASSERT_TRUE(release) << release.error();
  EXPECT_FALSE(release->dev);
  EXPECT_EQ(release->version, *app::SemVer::parse("0.3.0"));
  // This build is a release or test build: it loads the embedded files only.
  auto built = app::config::build_app_context(kNoFiles, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->dev);

  struct Good {
    std::string_view address, url, origin;
  };
  for (const Good& g : {Good{"http://127.0.0.1:1420/", "http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
                        Good{"http://127.0.0.1:1420", "http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
                        Good{"HTTP://LOCALHOST:1420/", "http://localhost:1420/", "http://localhost:1420"},
                        Good{"http://[::1]:1420/", "http://[::1]:1420/", "http://[::1]:1420"}}) {
    auto context = app::config::build_app_context(kNoFiles, {}, "0.3.0", g.address);
    ASSERT_TRUE(context) << g.address << ": " << context.error();
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(context->dev) << g.address;
    EXPECT_EQ(context->dev->url, g.url);
    EXPECT_EQ(context->dev->origin, g.origin);
  }

  // The reason is a part of the expected message, looked up with find, so the wording around it
  // may change.
  struct Bad {
    std::string_view version, address, reason;
  };
  // The second row pairs a bad version with a good address, so the version alone must cause the
  // refusal. The last three rows are loopback addresses refused for a path, a query and a user
  // name.
  for (const Bad& b : {Bad{"0.3", "", "is not a semantic version"},
                       Bad{"x", "http://127.0.0.1:1420/", "is not a semantic version"},
                       Bad{"0.3.0", "127.0.0.1:1420", "is not"},
                       Bad{"0.3.0", "not a url", "is not a URL"},
                       Bad{"0.3.0", "https://127.0.0.1:1420/", "is not an http address"},
                       Bad{"0.3.0", "http://192.168.1.5:1420/", "is not on this machine"},
                       Bad{"0.3.0", "http://127.0.0.1.example.com:1420/", "is not a URL"},
                       Bad{"0.3.0", "http://127.0.0.1:1420/app/", "is not the root of a server"},
                       Bad{"0.3.0", "http://127.0.0.1:1420/?x=1", "is not the root of a server"},
                       Bad{"0.3.0", "http://user@127.0.0.1:1420/", "is not the root of a server"}}) {
    auto context = app::config::build_app_context(kNoFiles, {}, b.version, b.address);
    ASSERT_FALSE(context) << b.version << " " << b.address;
    EXPECT_NE(context.error().find(b.reason), std::string::npos) << context.error();
  }
}

}  // namespace
}  // namespace quorvelle::shell
