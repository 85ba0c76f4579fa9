// The shell's own run path with one part swapped for a failing one, so that
// the process tests reach each fatal exit:
//   faults context   the context builder fails on its thread
//   faults setup     the setup hook returns an error
#include "lib/app.hpp"

#include <cstdio>
#include <stdexcept>
#include <string_view>

int main(int argc, char **argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  morvane::RunParts parts = morvane::default_run_parts();
  if (mode == "context") {
    parts.build_context = []() -> morvane::ShellContext {
      throw std::invalid_argument("invalid semantic version \"0.1\"");
    };
  } else if (mode == "setup") {
    parts.setup_hook = [](morvane::shell::AppHandle &) -> morvane::shell::Result<void> {
      return morvane::shell::Error{"WebviewCreation", "the web view could not be created"};
    };
  } else {
    std::fprintf(stderr, "usage: faults context|setup\n");
    return 2;
  }
  return morvane::run_with(std::move(parts));
}
