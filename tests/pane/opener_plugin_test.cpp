// The shell's and the opener's page commands: what passes the URL scope and the download folder's scope,
// what reaches the desktop launchers (stand-ins on PATH that record their arguments), and the file
// manager over D-Bus (a stand-in on a private session bus) with the folder as the fall-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pane/core/context.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/plugin_call.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::call_plugin;

// The scopes of the program's grant: the download folder for files, mail, telephone and web links.
pane::GeneratedContext context_with_scopes() {
  // The program identifier and the two scope lists are the only parts of the context that this
  // suite's commands depend on.
  pane::GeneratedContext context;
  context.config.identifier = "com.example.shell";
  auto& scopes = context.access.grant.global_scopes;
  for (const char* path : {"$DOWNLOAD", "$DOWNLOAD/**"}) scopes["fs"].allowed_values.push_back(json{{"path", path}});
  // Only these four URL patterns pass. Any other scheme, such as file:, ftp: or javascript:, is
  // refused before a launcher runs.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    scopes["opener"].allowed_values.push_back(json{{"url", url}});
  return context;
}

class OpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new test_support::PrivateSessionBus();
    bus_->become_session_bus();
  }
  static void TearDownTestSuite() { delete std::exchange(bus_, nullptr); }

  void SetUp() override {
    env_.set("PATH", bin().string());
    env_.set("HOME", home().string());
    env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    // Unsetting these keeps values from the machine running the tests out of the plug-in. The
    // download folder then stays the `downloads()` these tests expect.
    env_.unset("XDG_DOWNLOAD_DIR");
    env_.unset("WSL_DISTRO_NAME");
    // Only these three names are installed. "chromium" is therefore an allowed opener that cannot
    // be found, and "sh" is not on PATH at all.
    for (const char* launcher : {"xdg-open", "gio", "firefox"}) install(launcher);
    root_.write("home/Downloads/report.pdf", "%PDF");
    // The space and the accented letter test percent-encoding when the file is revealed.
    root_.write("home/Downloads/a b\u00e9.txt", "");
    root_.write("home/Documents/private.txt", "secret");
    // This sibling folder's name begins with "Downloads". It shows that a path is matched against
    // the scope as a folder, not as a text prefix.
    stdfs::create_directories(root_.path() / "home/Downloads-evil");
    root_.write("home/Downloads-evil/x", "");
    // The link sits inside the download folder but points at a file outside it. It is refused,
    // because the path is judged after it is resolved.
    stdfs::create_symlink(home() / "Documents/private.txt", downloads() / "link.txt");
  }

  stdfs::path bin() const { return root_.path() / "bin"; }
  stdfs::path home() const { return root_.path() / "home"; }
  stdfs::path downloads() const { return home() / "Downloads"; }

  // A stand-in launcher: writes its arguments, one a line, to "<name>.args" beside it.
  void install(const std::string& name) const {
    // The script writes a ".part" file first and then moves it into place. `launched()` therefore
    // never reads a half-written record. `$0` is the script's own path, so each record sits beside
    // its launcher.
    auto script = root_.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && /bin/mv \"$0.args.part\" \"$0.args\"\n");
    stdfs::permissions(script, stdfs::perms(0755));
  }

  // What each launcher that ran was given, by name.
  std::map<std::string, std::string> launched() const {
    std::map<std::string, std::string> records;
    for (const auto& entry : stdfs::directory_iterator(bin())) {
      auto name = entry.path().filename().string();
      if (!name.ends_with(".args")) continue;
      std::ifstream in(entry.path());
      // The expression drops the five characters of ".args". It keys the record by launcher name,
      // and the value is the whole file, one argument a line.
      records[name.substr(0, name.size() - 5)] = {std::istreambuf_iterator<char>(in), {}};
    }
    return records;
  }
  // Waits for `launcher`'s record (a launcher runs detached, so it may come after the answer).
  std::map<std::string, std::string> launched_once(const std::string& launcher) const {
    // Launchers run detached, so a record can appear after the call has answered. The waiter polls
    // for up to 10 s. Its result is not checked: if the record never appears, the map comparison
    // at the call site fails instead.
    test_support::eventually([&] { return launched().contains(launcher); }, 10s);
    // All records are returned, not only the awaited one, so a caller comparing the full map also
    // catches any other launcher that started.
    return launched();
  }

  std::string call(const pane::Plugin& plugin, const std::string& command, json body) {
    return call_plugin(plugin, app_, command, std::move(body)).text();
  }

  static test_support::PrivateSessionBus* bus_;
  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  // The app carries the scoped grant from `context_with_scopes()`. That grant decides every
  // allowed or refused answer in this suite.
  pane::ApplicationHandle app_ = pane::testing::make_detached_app({}, context_with_scopes());
  std::unique_ptr<pane::Plugin> shell_ = pane::plugins::make_shell_plugin();
  std::unique_ptr<pane::Plugin> opener_ = pane::plugins::make_opener_plugin();
};

test_support::PrivateSessionBus* OpenerTest::bus_ = nullptr;

// Each case gives a request and the expected answer, plus either the single launcher that should
// run with its arguments, or none.
struct LinkCase {
  const char* plugin;  // "shell" or "opener"
  const char* command;
  json body;
  std::string answer;    // CallOutcome::text()
  std::string launcher;  // empty: nothing may start
  std::string arguments;
};

TEST_F(OpenerTest, LinksPassTheUrlScopeAndTheParsedAddressReachesTheLauncher) {
  // Refusal answers end with the URL exactly as given. For the empty URL, nothing follows this
  // prefix.
  const std::string refused = "! open_url: not allowed to open url ";
  // The address reaching the launcher is the parsed form: spaces are percent-encoded, scheme and
  // host are lowercased, and an empty path becomes "/". "gio" is given "open" before the URL, and
  // a null "with" falls back to "xdg-open".
  const LinkCase cases[] = {
      {"opener", "open_url", {{"url", "https://example.test/a b?q=1#top"}}, "= null", "xdg-open",
       "https://example.test/a%20b?q=1#top\n"},
      {"opener", "open_url", {{"url", "HTTP://Example.TEST"}}, "= null", "xdg-open", "http://example.test/\n"},
      {"opener", "open_url", {{"url", "mailto:someone@example.test?subject=Hi"}}, "= null", "xdg-open",
       "mailto:someone@example.test?subject=Hi\n"},
      {"opener", "open_url", {{"url", "tel:+49301234567"}}, "= null", "xdg-open", "tel:+49301234567\n"},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", "firefox"}}, "= null", "firefox",
       "https://example.test/\n"},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", "gio"}}, "= null", "gio",
       "open\nhttps://example.test/\n"},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", nullptr}}, "= null", "xdg-open",
       "https://example.test/\n"},
      {"shell", "open", {{"path", "https://example.test/from-shell"}}, "= null", "xdg-open",
       "https://example.test/from-shell\n"},
      // Outside the scope, or not a URL at all: refused, nothing starts.
      {"opener", "open_url", {{"url", "file:///etc/passwd"}}, refused + "file:///etc/passwd", "", ""},
      {"opener", "open_url", {{"url", "javascript:alert(1)"}}, refused + "javascript:alert(1)", "", ""},
      {"opener", "open_url", {{"url", "ombrelta://open/1"}}, refused + "ombrelta://open/1", "", ""},
      {"opener", "open_url", {{"url", "ftp://files.example.test/"}}, refused + "ftp://files.example.test/", "", ""},
      {"opener", "open_url", {{"url", "--help"}}, refused + "--help", "", ""},
      {"opener", "open_url", {{"url", ""}}, refused, "", ""},
      {"shell", "open", {{"path", "file:///etc/passwd"}}, "! open: not allowed to open url file:///etc/passwd", "", ""},
      // A program to open with must be an address opener.
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", "sh"}}, "! open_url: not allowed to open with sh",
       "", ""},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", "/usr/bin/firefox"}},
       "! open_url: not allowed to open with /usr/bin/firefox", "", ""},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", "chromium"}},
       "! open_url https://example.test/: No such file or directory (os error 2)", "", ""},
      // Wrong shapes.
      {"opener", "open_url", json::object(), "! invalid args `url` for command `open_url`: command open_url missing required key url",
       "", ""},
      {"opener", "open_url", {{"url", 5}}, "! invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string",
       "", ""},
      {"opener", "open_url", {{"url", "https://example.test/"}, {"with", true}},
       "! invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string", "", ""},
      {"shell", "open", {{"url", "https://example.test/"}}, "! invalid args `path` for command `open`: command open missing required key path",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body.dump());
    // Old records are deleted before each case, so the check after the call sees only what that
    // case started.
    for (const auto& [name, record] : launched()) stdfs::remove(bin() / (name + ".args"));
    EXPECT_EQ(call(std::string(c.plugin) == "shell" ? *shell_ : *opener_, c.command, c.body), c.answer);
    if (c.launcher.empty()) {
      // Refused or malformed cases are checked right away, since nothing may have started at all.
      EXPECT_TRUE(launched().empty());
    } else {
      EXPECT_EQ(launched_once(c.launcher), (std::map<std::string, std::string>{{c.launcher, c.arguments}}));
    }
  }
}

TEST_F(OpenerTest, WithoutALauncherTheCallFailsWithTheReason) {
  // With both default launchers gone, the call fails even though "firefox" is still on PATH.
  // Firefox is only tried when named in "with".
  for (const char* launcher : {"xdg-open", "gio"}) stdfs::remove(bin() / launcher);
  EXPECT_EQ(call(*opener_, "open_url", {{"url", "https://example.test/"}}),
            "! open_url https://example.test/: no launcher worked, at least one error");
  EXPECT_EQ(call_plugin(*opener_, app_, "open_url", pane::RawBytes{1, 2}).text(),
            "! invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC "
            "call used a bytes payload");
}

TEST_F(OpenerTest, OpenPathOpensOnlyFilesOfTheDownloadFolderAsResolved) {
  const std::string report = (downloads() / "report.pdf").string();
  const std::string refused = "! open_path: not allowed to open path ";
  struct Case {
    json body;
    std::string answer;
    std::string launcher;
    std::string arguments;
  };
  // Every allowed path reaches the launcher in resolved form. "sub/../report.pdf" becomes
  // "report.pdf" even though "sub" does not exist. The folder itself is allowed by the "$DOWNLOAD"
  // scope. Refusals repeat the path as given. Relative paths, "../" escapes, the outward link and
  // the look-alike sibling folder are all refused.
  const Case cases[] = {
      {{{"path", report}}, "= null", "xdg-open", report + "\n"},
      {{{"path", (downloads() / "sub/../report.pdf").string()}}, "= null", "xdg-open", report + "\n"},
      {{{"path", report}, {"with", "firefox"}}, "= null", "firefox", report + "\n"},
      {{{"path", downloads().string()}}, "= null", "xdg-open", downloads().string() + "\n"},
      {{{"path", (downloads() / "missing.pdf").string()}},
       "! open_path " + (downloads() / "missing.pdf").string() + ": No such file or directory (os error 2)", "", ""},
      {{{"path", (home() / "Documents/private.txt").string()}}, refused + (home() / "Documents/private.txt").string(), "", ""},
      {{{"path", (downloads() / "../Documents/private.txt").string()}},
       refused + (downloads() / "../Documents/private.txt").string(), "", ""},
      {{{"path", (downloads() / "link.txt").string()}}, refused + (downloads() / "link.txt").string(), "", ""},
      {{{"path", (home() / "Downloads-evil/x").string()}}, refused + (home() / "Downloads-evil/x").string(), "", ""},
      {{{"path", "report.pdf"}}, refused + "report.pdf", "", ""},
      {{{"path", "/usr/bin/env"}}, refused + "/usr/bin/env", "", ""},
      {{{"path", report}, {"with", "sh"}}, "! open_path: not allowed to open with sh", "", ""},
      {{{"path", json::array()}}, "! invalid args `path` for command `open_path`: invalid type: sequence, expected a string",
       "", ""},
  };
  // The loop clears records and checks launches just as the URL test does, with every case going
  // through open_path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    for (const auto& [name, record] : launched()) stdfs::remove(bin() / (name + ".args"));
    EXPECT_EQ(call(*opener_, "open_path", c.body), c.answer);
    if (c.launcher.empty()) {
      EXPECT_TRUE(launched().empty());
    } else {
      EXPECT_EQ(launched_once(c.launcher), (std::map<std::string, std::string>{{c.launcher, c.arguments}}));
    }
  }
}

TEST_F(OpenerTest, RevealShowsTheItemInTheFileManager) {
  test_support::StandInService file_manager(bus_->address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                            test_support::FILE_MANAGER_XML, [](const test_support::ReceivedCall&) {
                                              // `sink` takes the floating reference that
                                              // `g_variant_new` returns.
                                              return base::GRef<GVariant>::sink(g_variant_new("()"));
                                            });
  const stdfs::path odd = downloads() / "a b\u00e9.txt";
  EXPECT_EQ(call(*opener_, "reveal_item_in_dir", {{"path", odd.string()}}), "= null");
  // A trailing slash is dropped, so the folder's URI in the expected output has no "/" at its end.
  EXPECT_EQ(call(*opener_, "reveal_item_in_dir", {{"path", downloads().string() + "/"}}), "= null");
  ASSERT_TRUE(file_manager.wait_for_calls(2));
  std::vector<std::string> shown;
  for (const auto& received : file_manager.calls()) {
    EXPECT_EQ(received.method, "ShowItems");
    base::GCharsPtr printed(g_variant_print(received.parameters.get(), FALSE));
    shown.emplace_back(printed.get());
  }
  // ShowItems receives a list of file URIs and an empty startup id. The space becomes %20 and the
  // accented letter becomes its UTF-8 bytes, percent-encoded.
  EXPECT_EQ(shown, (std::vector<std::string>{"(['file://" + downloads().string() + "/a%20b%C3%A9.txt'], '')",
                                             "(['file://" + downloads().string() + "'], '')"}));
  // When the file manager answers, no launcher runs as well.
  EXPECT_TRUE(launched().empty());
}

TEST_F(OpenerTest, WithoutAFileManagerRevealOpensTheFolder) {
  // No file manager is started in this test, so revealing falls back to opening the containing
  // folder, not the file itself.
  EXPECT_EQ(call(*opener_, "reveal_item_in_dir", {{"path", (downloads() / "report.pdf").string()}}), "= null");
  EXPECT_EQ(launched_once("xdg-open"), (std::map<std::string, std::string>{{"xdg-open", downloads().string() + "\n"}}));

  const auto missing = (downloads() / "missing.pdf").string();
  // A path that does not exist fails before any fall-back is tried. The failure carries the
  // operating system's error.
  EXPECT_EQ(call(*opener_, "reveal_item_in_dir", {{"path", missing}}),
            "! reveal_item_in_dir " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(call(*opener_, "reveal_item_in_dir", {{"paths", json::array({missing})}}),
            "! invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir missing required key path");
}

}  // namespace
