// docs/page-commands.md documents exactly the commands that the shell answers: the program's own and those of
// every part and plug-in of the running application.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "src/commands/dispatch.hpp"

namespace {

// Every "### `key`" heading of the reference.
std::set<std::string> documented_keys() {
  // If the file is missing, the stream fails and the set stays empty, which the assertion at 518
  // then reports.
  std::ifstream in(std::string(SOURCE_DIR) + "/docs/page-commands.md");
  std::set<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("### `")) continue;
    // The key starts at index 5, right after "### `", and ends at the next backtick; for example,
    // "### `a|b`" gives "a|b". A heading with no closing backtick is skipped.
    const auto end = line.find('`', 5);
    if (end != std::string::npos) keys.insert(line.substr(5, end - 5));
  }
  return keys;
}

std::set<std::string> answered_keys() {
  // All eight plug-ins are registered, so the answered set covers every command the running
  // application would accept.
  auto builder = pane::new_app_builder();
  using namespace pane::plugins;
  for (auto make : {make_shell_plugin, make_opener_plugin, make_fs_plugin, make_os_plugin, make_process_plugin,
                    make_updater_plugin, make_notification_plugin, make_deep_link_plugin})
    pane::register_plugin(builder, make());
  auto app = pane::testing::make_detached_app(std::move(builder));
  std::set<std::string> keys;
  for (auto name : ombrelta::own_command_names()) keys.emplace(name);
  // Both facilities and plug-ins are walked. Their commands are keyed as
  // "plugin:<name>|<command>", while the program's own commands stay bare.
  for (const auto* parts : {&app.core().facilities, &app.core().plugins})
    for (const auto& part : *parts)
      for (auto command : part->command_names())
        keys.insert("plugin:" + std::string(part->name()) + "|" + std::string(command));
  return keys;
}

TEST(PageCommandReference, DocumentsExactlyTheAnsweredCommands) {
  const auto documented = documented_keys();
  ASSERT_FALSE(documented.empty()) << "docs/page-commands.md has no command headings";
  // Every answered command must be documented; the loop at 524 checks the reverse, so together the
  // two sets must be equal.
  for (const auto& key : answered_keys()) {
    EXPECT_TRUE(documented.contains(key)) << key << " is answered but not in docs/page-commands.md (add a \"### `"
                                          << key << "`\" section)";
  }
  const auto answered = answered_keys();
  for (const auto& key : documented)
    EXPECT_TRUE(answered.contains(key)) << key << " is in docs/page-commands.md but nothing answers it";
}

}  // namespace
