// The builder's registration rules: plug-in order and replacement, reserved names, managed state by
// type, and the per-process IPC key.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/z85.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/testing.hpp"

namespace probe_types {
// Kept in their own namespace so the full type name the builder reports can be checked.
struct Backup {
  int watchers = 0;
};
struct Unmanaged {};
}  // namespace probe_types

namespace {

// The tag tells a replacement apart from the plug-in it replaced under the same name.
class TaggedPlugin final : public pane::Plugin {
 public:
  TaggedPlugin(std::string name, int tag) : name_(std::move(name)), tag_(tag) {}
  std::string_view name() const override { return name_; }
  int tag() const { return tag_; }

 private:
  std::string name_;
  int tag_;
};

std::unique_ptr<pane::Plugin> plugin(std::string name, int tag = 0) {
  return std::make_unique<TaggedPlugin>(std::move(name), tag);
}

// name:tag of every registered plug-in, in list order.
std::vector<std::string> listing(const pane::AppBuilder& builder) {
  std::vector<std::string> names;
  for (const auto& p : builder.plugins)
    names.push_back(std::string(p->name()) + ":" + std::to_string(static_cast<const TaggedPlugin&>(*p).tag()));
  return names;
}

class BuilderDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each death check instead of forking the
  // current process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(Builder, PluginsKeepRegistrationOrderAndAReplacementGoesLast) {
  auto builder = pane::new_app_builder();
  for (const char* name : {"shell", "opener", "fs", "os"}) pane::register_plugin(builder, plugin(name, 1));
  EXPECT_EQ(listing(builder), (std::vector<std::string>{"shell:1", "opener:1", "fs:1", "os:1"}));

  // Registering an existing name removes the old entry and appends the new one at the end, so
  // "opener" moves behind "os".
  pane::register_plugin(builder, plugin("opener", 2));
  EXPECT_EQ(listing(builder), (std::vector<std::string>{"shell:1", "fs:1", "os:1", "opener:2"}));
  pane::register_plugin(builder, plugin("opener", 3));
  EXPECT_EQ(listing(builder), (std::vector<std::string>{"shell:1", "fs:1", "os:1", "opener:3"}));

  // Only the exact reserved names are refused.
  for (const char* name : {"Core", "pane-extra", "__pane__", "corepane"}) pane::register_plugin(builder, plugin(name));
  // 4 originals plus 4 near-reserved names: only "core" and "pane", spelled exactly, are refused.
  EXPECT_EQ(builder.plugins.size(), 8u);
}

TEST_F(BuilderDeathTest, ReservedPluginNamesAreFatal) {
  for (const char* name : {"core", "pane"}) {
    SCOPED_TRACE(name);
    auto builder = pane::new_app_builder();
    // The whole message must be "valid plugin" followed by a newline, with nothing before it.
    EXPECT_DEATH(pane::register_plugin(builder, plugin(name)), "^valid plugin\n");
  }
}

TEST_F(BuilderDeathTest, SecondStateOfATypeIsFatalWithTheTypeName) {
  auto builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<probe_types::Backup>());
  // The limit is one state per type, so a second type is accepted.
  pane::manage_state(builder, std::make_shared<std::vector<int>>());  // another type is fine
  ASSERT_EQ(builder.states.size(), 2u);
  // The recorded name is the full qualified type name, which the death message below repeats.
  EXPECT_EQ(builder.states[0].type_name, "probe_types::Backup");
  EXPECT_DEATH(pane::manage_state(builder, std::make_shared<probe_types::Backup>()),
               "state for type 'probe_types::Backup' is already being managed");
}

TEST_F(BuilderDeathTest, StateIsReachedByTypeAndAnUnmanagedTypeIsFatal) {
  auto builder = pane::new_app_builder();
  auto backup = std::make_shared<probe_types::Backup>();
  pane::manage_state(builder, backup);
  auto app = pane::testing::make_detached_app(std::move(builder));

  // The address check shows `state<T>()` returns the very object the shared_ptr owns.
  EXPECT_EQ(&app.state<probe_types::Backup>(), backup.get());
  // Parentheses are escaped because the expected message is matched as a regular expression.
  EXPECT_DEATH(app.state<probe_types::Unmanaged>(), "state\\(\\) called before manage\\(\\) for probe_types::Unmanaged");
}

TEST(Builder, IpcKeyIsTwentyZ85CharactersOfSixteenBytesAndFreshPerBuilder) {
  // Z85 turns each 4 bytes into 5 characters from this alphabet, so 16 bytes give 20 characters.
  constexpr std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys, handler_names;
  for (int i = 0; i < 8; ++i) {
    const auto builder = pane::new_app_builder();
    const std::string& key = builder.ipc_key;
    // The handler's name is a secret of the same strength: 128 random bits.
    EXPECT_EQ(builder.ipc_handler_name.size(), 5u + 32u);
    handler_names.insert(builder.ipc_handler_name);
    SCOPED_TRACE(key);
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos);
    // Decoding back must succeed and give exactly 16 bytes.
    auto bytes = base::z85_decode(key);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->size(), 16u);
    keys.insert(key);
  }
  // Eight builders give eight distinct keys and handler names.
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(handler_names.size(), 8u);
}

}  // namespace
