// The GTK backend's command handlers: what it can carry out is what it has a
// handler for.
#include "shell/gtk/bridge.hpp"

#include <gtest/gtest.h>

namespace morvane::gtk {
namespace {

TEST(Handlers, AnswerTheQueriesThePagesUseAndNoTrayCommand) {
  for (const char *key :
       {"plugin:window|title", "plugin:window|inner_size", "plugin:window|scale_factor",
        "plugin:webview|label", "plugin:app|name", "plugin:app|version", "plugin:app|identifier"}) {
    const commands::Command *command = commands::find_command(key);
    ASSERT_NE(command, nullptr) << key;
    EXPECT_TRUE(has_handler(*command)) << key;
  }
  for (const commands::Command &command : commands::kCommands) {
    if (command.group == "tray") {
      EXPECT_FALSE(has_handler(command)) << "tray|" << command.name;
    }
  }
}

} // namespace
} // namespace morvane::gtk
