// The OS plug-in's page commands agree with its page object, and the language comes from the locale
// variables as a BCP 47 tag.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pane/core/context.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/os/locale.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/plugin_call.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using nlohmann::json;

// `initialize` stores the values the page object reads into `script_values`. Each command must
// answer the same value.
TEST(OsPlugin, CommandsAnswerWhatThePageObjectHolds) {
  auto plugin = pane::plugins::make_os_plugin();
  pane::GeneratedContext context;
  pane::ScriptValues script_values;
  auto app = pane::testing::make_detached_app();
  pane::PluginContext plugin_context{app, context, script_values};
  // `resolve()` is only read after initialization has filled the values.
  ASSERT_TRUE(plugin->initialize(plugin_context, nullptr));
  const auto& values = script_values.resolve();

  auto answer = [&](const char* command) { return test_support::call_plugin(*plugin, app, command).text(); };
  // This expectation holds only on an x86_64 machine, since "arch" reports the running machine's
  // architecture.
  EXPECT_EQ(answer("arch"), "= \"x86_64\"");
  EXPECT_EQ(answer("arch"), "= " + json(values.at("PANE_OS_ARCH")).dump());
  EXPECT_EQ(answer("version"), "= " + json(values.at("PANE_OS_VERSION")).dump());
  EXPECT_NE(values.at("PANE_OS_VERSION"), "");
  EXPECT_EQ(answer("exe_extension"), "= \"\"");
  EXPECT_EQ(answer("family"), "= \"unix\"");
  EXPECT_EQ(answer("os_type"), "= \"linux\"");
  EXPECT_EQ(answer("platform"), "= \"linux\"");

  // The language is read at every call; arguments are ignored by all of them.
  test_support::ScopedEnv env;
  // LC_ALL is unset and LC_MESSAGES is empty, and an empty variable counts as unset, so LANG
  // decides. "pt_BR.UTF-8" becomes "pt-BR".
  env.unset("LC_ALL");
  env.set("LC_MESSAGES", "");
  env.set("LANG", "pt_BR.UTF-8");
  EXPECT_EQ(test_support::call_plugin(*plugin, app, "locale", json{{"ignored", 1}}).text(), "= \"pt-BR\"");
  // LC_ALL is set now, so it wins over LANG. A C locale names no language, so the answer is null.
  env.set("LC_ALL", "C.UTF-8");
  EXPECT_EQ(answer("locale"), "= null");
  // The plug-in does not claim this command, so the call is reported as not handled rather than as
  // an error.
  EXPECT_EQ(test_support::call_plugin(*plugin, app, "hostname").text(), "(not handled)");
}

TEST(OsLocale, PosixLocalesBecomeBcp47Tags) {
  // The encoding and "@euro" are dropped. "@latin" and "@cyrillic" become the script subtags Latn
  // and Cyrl, placed between language and region. Letter case is normalized. A three-letter
  // language or a numeric region passes. C, POSIX, empty text and malformed parts give no tag.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"de_DE.ISO-8859-15@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"uz_UZ.UTF-8@cyrillic", "uz-Cyrl-UZ"},
      {"fr", "fr"},
      {"ast_ES", "ast-ES"},
      {"es_419", "es-419"},
      {"EN_us", "en-US"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"en_", std::nullopt},
      {"english_United-States", std::nullopt},
      {"en_USA", std::nullopt},
      {"e1_US", std::nullopt},
  };
  for (const auto& [posix, tag] : cases) EXPECT_EQ(pane::plugins::bcp47_from_posix_locale(posix), tag) << posix;
}

TEST(OsLocale, TheFirstSetVariableDecides) {
  test_support::ScopedEnv env;
  // A null pointer stands for an unset variable, and "" for one that is set but empty.
  const struct {
    const char *all, *messages, *lang;
    std::optional<std::string> tag;
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "fr-FR"},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},
      {"", "", "en_GB.UTF-8", "en-GB"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"POSIX", nullptr, "en_US.UTF-8", std::nullopt},  // set, so it decides, and names no language
  };
  for (const auto& c : cases) {
    // Every variable is set or unset on each case, so no value carries over from the previous
    // case.
    for (auto [name, value] : {std::pair{"LC_ALL", c.all}, std::pair{"LC_MESSAGES", c.messages}, std::pair{"LANG", c.lang}})
      value ? env.set(name, value) : env.unset(name);
    EXPECT_EQ(pane::plugins::process_locale(), c.tag) << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-");
  }
}

}  // namespace
