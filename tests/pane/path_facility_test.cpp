// "plugin:path|...": the arguments pages send and the answers they get, and every base folder by name
// from a home of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "tests/support/part_call.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Sends "plugin:path|..." calls to a detached app through call_part and compares the rendered
// text, "value: ..." or "error: ...". The identifier set here names the per-app folders that
// ResolveDirectory expects.
class PathFacility : public ::testing::Test {
 protected:
  PathFacility() { app_.core().context.config.identifier = "com.ombrelta.desktop"; }
  std::string call(std::string command, pane::InvokeBody body) {
    return test_support::call_part(app_, "path", std::move(command), std::move(body)).text();
  }
  pane::ApplicationHandle app_ = pane::testing::make_detached_app();
};

TEST_F(PathFacility, AnswersAndArgumentErrors) {
  // Relative paths are resolved against the working directory. For example, resolve of "a" then
  // "../b/" gives cwd + "/b", with the trailing slash dropped.
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string command;
    pane::InvokeBody body;
    std::string text;
  };
  // Worked cases: a trailing slash does not hide the basename, and an ext of null counts as
  // absent. extname returns "gz" without the dot and nothing for ".profile". join skips empty
  // pieces and does not restart at "/b/", so ".." removes b and the result is "a/c". resolve does
  // restart at "/y", and "z/.." cancels itself. Empty input to normalize or join gives ".".
  const Case cases[] = {
      {"basename", json{{"path", "/a/b.html/"}}, R"(value: "b.html")"},
      {"basename", json{{"path", "/a/b.html"}, {"ext", ".html"}}, R"(value: "b")"},
      {"basename", json{{"path", "/a/b.html"}, {"ext", nullptr}}, R"(value: "b.html")"},
      {"dirname", json{{"path", "/a/b/"}}, R"(value: "/a")"},
      {"extname", json{{"path", "a/b.tar.gz"}}, R"(value: "gz")"},
      {"extname", json{{"path", ".profile"}}, R"(value: "")"},
      {"is_absolute", json{{"path", "/x"}}, "value: true"},
      {"is_absolute", json{{"path", ""}}, "value: false"},
      {"normalize", json{{"path", "a//b/../c/."}}, R"(value: "a/c")"},
      {"normalize", json{{"path", ""}}, R"(value: ".")"},
      {"join", json{{"paths", {"a", "", "/b/", "../c"}}}, R"(value: "a/c")"},
      {"join", json{{"paths", json::array()}}, R"(value: ".")"},
      {"resolve", json{{"paths", {"a", "../b/"}}}, "value: " + json(cwd + "/b").dump()},
      {"resolve", json{{"paths", {"x", "/y", "z/.."}}}, R"(value: "/y")"},
      // Wrong shapes.
      {"basename", json::object(),
       "error: invalid args `path` for command `basename`: command basename missing "
       "required key path"},
      {"basename", json{{"path", "a"}, {"ext", 1}},
       "error: invalid args `ext` for command `basename`: invalid type: integer `1`, expected a string"},
      {"dirname", json{{"path", 5}},
       "error: invalid args `path` for command `dirname`: invalid type: integer `5`, "
       "expected a string"},
      {"extname", json{{"path", nullptr}},
       "error: invalid args `path` for command `extname`: invalid type: null, "
       "expected a string"},
      {"is_absolute", json::array({"/x"}),
       "error: invalid args `path` for command `is_absolute`: command "
       "is_absolute missing required key path"},
      {"join", json{{"paths", "a/b"}},
       "error: invalid args `paths` for command `join`: invalid type: string "
       "\"a/b\", expected a sequence"},
      {"resolve", json{{"paths", {"a", 1}}},
       "error: invalid args `paths` for command `resolve`: invalid type: "
       "integer `1`, expected a string"},
      {"normalize", pane::RawBytes{'/', 'a'},
       "error: invalid args `path` for command `normalize`: command normalize "
       "expected a value for key path but the IPC call used a bytes payload"},
  };
  // Each command and body is checked against the full rendered text, so a change in any error
  // wording fails here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.body), c.text);
  }
}

// A home of the test's own with every user folder named in user-dirs.dirs.
class ResolveDirectory : public PathFacility {
 protected:
  // HOME, the runtime folder and TMPDIR all point into the temporary home. The four XDG base
  // variables are removed so the defaults under HOME apply. user-dirs.dirs gives each user folder
  // a name such as "In" or "Bilder" that no default would produce, so the expected paths pass only
  // if that file is read.
  ResolveDirectory() {
    env_.set("HOME", home().string());
    env_.set("XDG_RUNTIME_DIR", (home() / "run").string());
    env_.set("TMPDIR", (home() / "tmp").string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_BIN_HOME"}) env_.unset(name);
    home_.write(".config/user-dirs.dirs",
                "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/In\"\n"
                "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Pub\"\n"
                "XDG_TEMPLATES_DIR=\"$HOME/Tpl\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\"\n");
  }
  fs::path home() const { return home_.path(); }
  std::string resolve(json body) { return call("resolve_directory", std::move(body)); }
  // Builds the text call() returns on success. The path is JSON-quoted, for example value:
  // "/tmp/x/In".
  static std::string value(const fs::path& path) { return "value: " + json(path.string()).dump(); }

  test_support::TempDir home_;
  test_support::ScopedEnv env_;
};

// appData and appLocalData resolve to the same folder, and appLog sits below it in "logs".
// executable is ".local/bin", and resource is the folder of the running test binary.
TEST_F(ResolveDirectory, EveryBaseFolderByName) {
  const fs::path h = home();
  const fs::path app = h / ".local/share/com.ombrelta.desktop";
  const std::pair<const char*, fs::path> folders[] = {
      {"appCache", h / ".cache/com.ombrelta.desktop"},
      {"appConfig", h / ".config/com.ombrelta.desktop"},
      {"appData", app},
      {"appLocalData", app},
      {"appLog", app / "logs"},
      {"audio", h / "Music"},
      {"cache", h / ".cache"},
      {"config", h / ".config"},
      {"data", h / ".local/share"},
      {"desktop", h / "Desk"},
      {"document", h / "Docs"},
      {"download", h / "In"},
      {"executable", h / ".local/bin"},
      {"font", h / ".local/share/fonts"},
      {"home", h},
      {"localData", h / ".local/share"},
      {"log", h / ".local/share/logs"},
      {"picture", h / "Bilder"},
      {"public", h / "Pub"},
      {"resource", fs::canonical("/proc/self/exe").parent_path()},
      {"runtime", h / "run"},
      {"temp", h / "tmp"},
      {"template", h / "Tpl"},
      {"video", h / "Vid"},
  };
  for (const auto& [name, folder] : folders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(resolve({{"directory", name}}), value(folder));
  }
  // A path below the folder is joined as text.
  EXPECT_EQ(resolve({{"directory", "appData"}, {"path", "a/../b.json"}}), value(app / "b.json"));
  EXPECT_EQ(resolve({{"directory", "download"}, {"path", ""}}), value(h / "In"));
  EXPECT_EQ(resolve({{"directory", "download"}, {"path", "sub/"}}), value(h / "In/sub/"));
}

TEST_F(ResolveDirectory, RefusalsNameTheCause) {
  // Folder names are case-sensitive. "Download" is refused, and the message lists all accepted
  // names in order.
  EXPECT_EQ(resolve({{"directory", "Download"}}),
            "error: invalid args `directory` for command `resolve_directory`: unknown variant `Download`, expected one "
            "of `appCache`, `appConfig`, `appData`, `appLocalData`, `appLog`, `audio`, `cache`, `config`, `data`, "
            "`desktop`, `document`, `download`, `executable`, `font`, `home`, `localData`, `log`, `picture`, `public`, "
            "`resource`, `runtime`, `temp`, `template`, `video`");
  EXPECT_EQ(resolve({{"directory", 11}}),
            "error: invalid args `directory` for command `resolve_directory`: invalid "
            "type: integer `11`, expected a string");
  EXPECT_EQ(resolve({{"directory", "home"}, {"path", false}}),
            "error: invalid args `path` for command `resolve_directory`: invalid type: boolean `false`, expected a "
            "string");

  // With XDG_RUNTIME_DIR unset, the runtime folder has no fallback and the call answers with an
  // error instead of a path.
  env_.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(resolve({{"directory", "runtime"}}), "error: resolve_directory: this desktop has no `runtime` folder");
  // A path that is not UTF-8 would reach the page altered, naming another folder.
  env_.set("HOME", home().string() + "/caf\xE9");
  EXPECT_EQ(resolve({{"directory", "home"}}), "error: resolve_directory: the `home` folder's path is not valid UTF-8");
}

}  // namespace
