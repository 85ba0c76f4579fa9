#include "app/app.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <stdexcept>

namespace {

struct Seen {
  std::size_t stack = 0;
  std::string name;
};

morvane::ShellContext observe(Seen &seen) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen.stack);
  pthread_attr_destroy(&attr);
  char name[17] = {};
  prctl(PR_GET_NAME, name);
  seen.name = name;
  return morvane::build_context(morvane::embedded_asset_table());
}

TEST(ContextThread, Has8MiBStackAndItsName) {
  Seen seen;
  auto result = morvane::build_context_on_thread([&] { return observe(seen); });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(seen.stack, 8u * 1024 * 1024);
  EXPECT_EQ(morvane::context_thread_name.size(), 32u);
  EXPECT_EQ(seen.name, std::string(morvane::context_thread_name.substr(0, 15)));
  EXPECT_EQ(result.value().config.identity.identifier, "com.morvane.crm");
}

TEST(ContextThread, StackDoesNotFollowTheStackLimit) {
  // A different soft stack limit (what `ulimit -s` sets) changes nothing.
  rlimit old{};
  getrlimit(RLIMIT_STACK, &old);
  rlimit changed = old;
  changed.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &changed), 0);
  Seen seen;
  auto result = morvane::build_context_on_thread([&] { return observe(seen); });
  setrlimit(RLIMIT_STACK, &old);
  ASSERT_TRUE(result);
  EXPECT_EQ(seen.stack, 8u * 1024 * 1024);
}

TEST(ContextThread, ABuilderThatThrowsLeavesNoContext) {
  testing::internal::CaptureStderr();
  auto result = morvane::build_context_on_thread(
      []() -> morvane::ShellContext { throw std::runtime_error("broken literal"); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, morvane::context_build_failed);
  EXPECT_EQ(err, "the thread 'builds the generated app context' failed: broken literal\n");
}

} // namespace
