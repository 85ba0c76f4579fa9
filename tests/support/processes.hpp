// Processes for tests of the rules that tell a live process from an ended one.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// The id of a process that has ended: a child of the test's own, waited for,
// so that no other process has been given the id yet.
inline long long ended_process() {
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

} // namespace test_support
