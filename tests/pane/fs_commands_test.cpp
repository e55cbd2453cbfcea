// The file-system plug-in's page commands on a real temporary download folder: what each answers, its
// refusals, the scope escapes, and handles.
#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/fs/file_ops.hpp"
#include "pane/plugins/fs/scope.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using json = nlohmann::json;
namespace stdfs = std::filesystem;

// An answer as the page sees it: a JSON value (text answers as strings), or the error text.
struct Outcome {
  // Set when the command answered; otherwise error holds the CommandError message. The defaulted
  // == lets a whole expected outcome be compared in one assertion.
  std::optional<json> value;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// gtest calls this to print an Outcome in failure messages: the dumped JSON value, or the error
// text after a prefix.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.value ? outcome.value->dump() : "error: " + outcome.error);
}
Outcome ok(json value) { return {std::move(value), ""}; }
Outcome refused(std::string text) { return {std::nullopt, std::move(text)}; }

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is in every count, so the
// difference between two counts is exact.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A home with a download folder, and an application whose "fs" scope is the grant's.
class FsCommands : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME point into the temporary folder, and user-dirs.dirs names
  // $HOME/Downloads as the download folder that the scope's $DOWNLOAD patterns refer to. A sibling
  // named Downloads-evil and a folder outside hold known contents to escape to.
  FsCommands() {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    home_.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    stdfs::create_directories(downloads);
    home_.write("outside/secret.txt", "secret");
    home_.write("Downloads-evil/file.txt", "evil");
    // Two allowed patterns, the download folder itself and everything below it, and nothing
    // denied.
    app_.core().context.access.grant.global_scopes["fs"] = pane::ScopeLists{
        .allowed_values = {{{"path", "$DOWNLOAD"}}, {{"path", "$DOWNLOAD/**"}}}, .denied_values = {}};
  }

  Outcome call(const std::string& command, json body) { return call_body(command, std::move(body)); }

  // The result slot is shared with the responder, so an answer sent after this function has
  // stopped waiting still writes into live memory. The main loop runs until the slot is filled or
  // run_main_loop_until stops, and an answer that never came shows as the error no answer.
  Outcome call_body(const std::string& command, pane::InvokeBody body) {
    auto outcome = std::make_shared<std::optional<Outcome>>();
    pane::CommandCall call{.command = command,
                           .body = std::move(body),
                           .app = app_,
                           .window_label = "main",
                           .webview_label = "main",
                           .responder = pane::Responder([outcome](std::variant<pane::Answer, pane::CommandError> sent) {
                             if (auto* error = std::get_if<pane::CommandError>(&sent)) {
                               *outcome = refused(error->message);
                               return;
                             }
                             auto& answer = std::get<pane::Answer>(sent);
                             // Text answers become JSON strings, so text results compare against
                             // ok with a plain string.
                             if (auto* text = std::get_if<pane::TextAnswer>(&answer))
                               *outcome = ok(json(text->text));
                             else
                               *outcome = ok(std::get<json>(answer));
                           })};
    EXPECT_TRUE(plugin_->handle_command(call)) << command;
    test_support::run_main_loop_until([&] { return outcome->has_value(); }, 20);
    return outcome->value_or(refused("no answer"));
  }

  std::string in(const std::string& name) const { return (downloads / name).string(); }

  // Members are built in this order before the constructor body runs, so the application and the
  // plug-in exist before HOME is changed. At teardown the environment is restored before the
  // temporary home is removed.
  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  const stdfs::path downloads = home_.path() / "Downloads";
  pane::ApplicationHandle app_ = pane::testing::make_detached_app();
  std::unique_ptr<pane::Plugin> plugin_ = pane::plugins::make_fs_plugin();
};

// The steps run in order on shared files, and each expects the state the earlier ones left. For
// example, a.txt holds hello and a line feed followed by more after the append: ten bytes that
// later steps and stat rely on.
TEST_F(FsCommands, PathCommandsAnswerAndRefuseInTurn) {
  const std::string a = in("a.txt");
  struct Step {
    std::string command;
    json body;
    Outcome expected;
  };
  // createNew on an existing file and create false on a missing one fail with the system's error
  // text. mkdir without recursive needs the parent, while with recursive it may repeat. copy_file
  // onto the same file is refused, and the read after it shows the content unchanged.
  const Step steps[] = {
      {"exists", {{"path", a}}, ok(false)},
      {"write_text_file", {{"path", a}, {"data", "hello\n"}}, ok(nullptr)},
      {"exists", {{"path", "a.txt"}, {"baseDir", "download"}}, ok(true)},
      {"read_text_file", {{"path", a}}, ok("hello\n")},
      {"write_text_file", {{"path", a}, {"data", "more"}, {"append", true}}, ok(nullptr)},
      {"read_text_file", {{"path", "a.txt"}, {"baseDir", "download"}}, ok("hello\nmore")},
      {"write_text_file", {{"path", a}, {"data", "x"}, {"createNew", true}},
       refused("write_text_file " + a + ": File exists (os error 17)")},
      {"write_text_file", {{"path", in("none.txt")}, {"data", "x"}, {"create", false}},
       refused("write_text_file " + in("none.txt") + ": No such file or directory (os error 2)")},
      // Bytes both ways, as strings of code points 0-255 or arrays of byte values.
      {"write_file", {{"path", in("b.bin")}, {"data", std::string("\x00\xc3\xbf" "A", 4)}}, ok(nullptr)},
      {"read_file", {{"path", in("b.bin")}}, ok(std::string("\x00\xc3\xbf" "A", 4))},
      {"write_file", {{"path", in("b.bin")}, {"data", {1, 128, 255}}}, ok(nullptr)},
      {"read_file", {{"path", in("b.bin")}}, ok("\x01\xc2\x80\xc3\xbf")},
      {"read_text_file", {{"path", in("b.bin")}},
       refused("read_text_file " + in("b.bin") + ": the file is not valid UTF-8 text")},
      {"read_file", {{"path", in("none")}}, refused("read_file " + in("none") + ": No such file or directory (os error 2)")},
      {"read_file", {{"path", downloads.string()}}, refused("read_file " + downloads.string() + ": Is a directory (os error 21)")},
      // Folders.
      {"mkdir", {{"path", in("d/e")}}, refused("mkdir " + in("d/e") + ": No such file or directory (os error 2)")},
      {"mkdir", {{"path", in("d/e")}, {"recursive", true}}, ok(nullptr)},
      {"mkdir", {{"path", in("d/e")}, {"recursive", true}}, ok(nullptr)},
      {"mkdir", {{"path", in("d")}}, refused("mkdir " + in("d") + ": File exists (os error 17)")},
      {"copy_file", {{"fromPath", a}, {"toPath", in("d/e/c.txt")}}, ok(nullptr)},
      {"read_text_file", {{"path", in("d/e/c.txt")}}, ok("hello\nmore")},
      {"copy_file", {{"fromPath", a}, {"toPath", a}},
       refused("copy_file " + a + " to " + a + ": the source and the destination are the same file")},
      {"read_text_file", {{"path", a}}, ok("hello\nmore")},
      {"copy_file", {{"fromPath", in("d")}, {"toPath", in("x")}},
       refused("copy_file " + in("d") + " to " + in("x") + ": Is a directory (os error 21)")},
      {"read_dir", {{"path", in("d/e")}},
       ok(json::array({{{"name", "c.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}}))},
      {"read_dir", {{"path", a}}, refused("read_dir " + a + ": Not a directory (os error 20)")},
      {"rename", {{"oldPath", "d/e/c.txt"}, {"newPath", "d/moved.txt"}, {"baseDir", "download"}}, ok(nullptr)},
      {"exists", {{"path", in("d/e/c.txt")}}, ok(false)},
      {"truncate", {{"path", in("d/moved.txt")}, {"len", 3}}, ok(nullptr)},
      {"read_text_file", {{"path", in("d/moved.txt")}}, ok("hel")},
      {"remove", {{"path", in("d")}}, refused("remove " + in("d") + ": Directory not empty (os error 39)")},
      {"remove", {{"path", in("d")}, {"recursive", true}}, ok(nullptr)},
      {"exists", {{"path", in("d")}}, ok(false)},
      {"remove", {{"path", in("d")}}, refused("remove " + in("d") + ": No such file or directory (os error 2)")},
      // Shapes.
      {"read_file", {{"path", 5}},
       refused("invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string")},
      {"read_file", json::object(),
       refused("invalid args `path` for command `read_file`: command read_file missing required key path")},
      {"read_file", {{"path", "a.txt"}, {"baseDir", "downloads"}},
       refused("invalid args `baseDir` for command `read_file`: unknown base folder `downloads`")},
      {"read_file", {{"path", a}, {"baseDir", "download"}},
       refused("invalid args `path` for command `read_file`: an absolute path cannot be taken relative to baseDir")},
      {"write_file", {{"path", a}, {"data", "\u0100"}},
       refused("invalid args `data` for command `write_file`: expected a string of code points 0-255 or an array of "
               "byte values")},
      {"write_file", {{"path", a}, {"data", {1, 256}}},
       refused("invalid args `data` for command `write_file`: expected a string of code points 0-255 or an array of "
               "byte values")},
      {"mkdir", {{"path", in("m")}, {"recursive", "yes"}},
       refused("invalid args `recursive` for command `mkdir`: invalid type: string \"yes\", expected a boolean")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + " " + step.body.dump());
    EXPECT_EQ(call(step.command, step.body), step.expected);
  }
  // Large data comes as a raw body: the arguments, a line feed, the bytes.
  const auto raw_body = [](std::string_view text) { return pane::RawBytes(text.begin(), text.end()); };
  // The raw body splits at the first line feed only. The six bytes after the path are a quote, a
  // brace, a line feed, then the data NUL, line feed and 0xff, so the later line feed stays part
  // of the three data bytes.
  EXPECT_EQ(call_body("write_file", raw_body(R"({"path":")" + in("raw.bin") + std::string("\"}\n\x00\n\xff", 6))), ok(nullptr));
  EXPECT_EQ(read_text(downloads / "raw.bin"), std::string("\x00\n\xff", 3));
  // The bad raw bodies have no line feed at all, a JSON array instead of an object, and text
  // before the line feed that is not JSON.
  for (std::string_view bad : {std::string_view("no line feed"), std::string_view("[1]\nxx"), std::string_view("{\nxx")})
    EXPECT_EQ(call_body("write_file", raw_body(bad)),
              refused("invalid args `args` for command `write_file`: a bytes payload starts with the arguments as a JSON "
                      "object and a line feed"));
  // A well-formed raw body still gets the usual argument checks, here the missing path.
  EXPECT_EQ(call_body("write_file", raw_body("{}\nxx")),
            refused("invalid args `path` for command `write_file`: command write_file missing required key path"));
  // Refused shapes touched nothing.
  EXPECT_EQ(read_text(a), "hello\nmore");
  EXPECT_FALSE(stdfs::exists(downloads / "m"));

  // size is 10: six bytes of hello with its line feed plus four of more. mode carries the
  // file-type bits, and mtime is in milliseconds since the epoch, allowed within a minute of now.
  auto status = call("stat", {{"path", a}});
  ASSERT_TRUE(status.value) << status.error;
  EXPECT_EQ((*status.value)["isFile"], true);
  EXPECT_EQ((*status.value)["size"], 10);
  EXPECT_EQ((*status.value)["mode"].get<unsigned>() & S_IFMT, S_IFREG);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs((*status.value)["mtime"].get<std::int64_t>() - now_ms), 60000);
}

// Every path here leaves the download folder by some route: a .. step, a .. behind a folder that
// does not exist, a sibling whose name only begins like the download folder, a link to a folder
// outside, the home folder itself, and a NUL byte followed by a .. route. Each command, on either
// side of copy or rename, must be refused as a forbidden path.
TEST_F(FsCommands, NoEscapeFromTheDownloadFolderTouchesAnything) {
  const stdfs::path outside = home_.path() / "outside";
  // link-out points at the outside folder, dangling-out at a file there that does not exist yet,
  // and file-out at the secret file. The first is used among the escapes, the other two in the
  // loop after them.
  stdfs::create_directory_symlink(outside, downloads / "link-out");
  stdfs::create_symlink(outside / "new.txt", downloads / "dangling-out");
  stdfs::create_symlink(outside / "secret.txt", downloads / "file-out");
  const std::string escapes[] = {
      in("../outside/secret.txt"),
      in("sub/../../outside/new.txt"),
      (home_.path() / "Downloads-evil/file.txt").string(),
      (home_.path() / "Downloads-evil").string(),
      in("link-out/secret.txt"),
      in("link-out/new.txt"),
      home_.path().string(),
      std::string(in("x")) + std::string("\0/../../outside/secret.txt", 26),
  };
  for (const std::string& path : escapes) {
    SCOPED_TRACE(path);
    for (const auto& [command, body] : std::initializer_list<std::pair<std::string, json>>{
             {"read_file", {{"path", path}}},
             {"write_text_file", {{"path", path}, {"data", "pwned"}}},
             {"write_file", {{"path", path}, {"data", json::array({1})}, {"append", true}}},
             {"exists", {{"path", path}}},
             {"stat", {{"path", path}}},
             {"read_dir", {{"path", path}}},
             {"mkdir", {{"path", path + "/made"}, {"recursive", true}}},
             {"truncate", {{"path", path}}},
             {"remove", {{"path", path}, {"recursive", true}}},
             {"open", {{"path", path}, {"write", true}, {"create", true}}},
             {"read_text_file_lines", {{"path", path}}},
             {"copy_file", {{"fromPath", path}, {"toPath", in("copy")}}},
             {"copy_file", {{"fromPath", in("../outside/secret.txt")}, {"toPath", path}}},
             {"rename", {{"oldPath", path}, {"newPath", in("moved")}}},
         }) {
      SCOPED_TRACE(command);
      const Outcome outcome = call(command, body);
      // If a command answered, its value is printed to show what got through.
      ASSERT_FALSE(outcome.value) << outcome.value->dump();
      EXPECT_TRUE(outcome.error.starts_with("forbidden path: ")) << outcome.error;
    }
  }
  // A link in the last place that points out: commands that follow it are refused...
  for (const std::string& path : {in("dangling-out"), in("file-out")}) {
    SCOPED_TRACE(path);
    for (const auto& [command, body] : std::initializer_list<std::pair<std::string, json>>{
             {"read_file", {{"path", path}}},
             {"write_text_file", {{"path", path}, {"data", "pwned"}}},
             {"stat", {{"path", path}}},
             {"exists", {{"path", path}}},
             {"truncate", {{"path", path}}},
             {"open", {{"path", path}, {"write", true}, {"create", true}}},
             {"copy_file", {{"fromPath", in("x")}, {"toPath", path}}},
         }) {
      SCOPED_TRACE(command);
      EXPECT_EQ(call(command, body), refused("forbidden path: " + path));
    }
  }
  // ... while the links themselves are in the folder: lstat, remove and rename act on them, never on what
  // they point to.
  EXPECT_EQ(call("lstat", {{"path", in("file-out")}}).value.value_or(json())["isSymlink"], true);
  EXPECT_EQ(call("remove", {{"path", in("link-out")}, {"recursive", true}}), ok(nullptr));
  EXPECT_EQ(call("rename", {{"oldPath", in("file-out")}, {"newPath", in("renamed-link")}}), ok(nullptr));
  EXPECT_TRUE(stdfs::is_symlink(downloads / "renamed-link"));

  // Nothing outside changed, and no file the refused commands would have made exists: new.txt
  // through dangling-out, made through link-out, and copy and moved from the copy and rename
  // steps.
  EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
  EXPECT_EQ(read_text(home_.path() / "Downloads-evil/file.txt"), "evil");
  EXPECT_FALSE(stdfs::exists(outside / "new.txt"));
  EXPECT_FALSE(stdfs::exists(outside / "made"));
  EXPECT_FALSE(stdfs::exists(downloads / "copy"));
  EXPECT_FALSE(stdfs::exists(downloads / "moved"));
}

// A folder swapped for a link after the scope's check: the operation on the checked path fails and
// nothing outside changes.
TEST_F(FsCommands, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  // The scope admits paths under sub while it is a real folder. sub is then replaced by a link to
  // the outside folder, so every call below receives a path that was already checked.
  const stdfs::path outside = home_.path() / "outside";
  stdfs::create_directories(downloads / "sub");
  auto scope = pane::plugins::fs::PathScope::from_lists(app_.core().context.access.grant.global_scopes.at("fs"));
  ASSERT_TRUE(scope);
  auto checked = scope->admit(downloads / "sub" / "secret.txt");
  auto checked_folder = scope->admit(downloads / "sub" / "inner");
  ASSERT_TRUE(checked && checked_folder);
  stdfs::remove(downloads / "sub");
  stdfs::create_directory_symlink(outside, downloads / "sub");

  namespace fs = pane::plugins::fs;
  // Every operation on the swapped paths must fail with this error, and none may reach the outside
  // folder.
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  auto opened = fs::open_file(*checked, {.write = true, .truncate = true});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, loop);
  EXPECT_EQ(fs::stat_path(*checked).error().message, loop);
  EXPECT_EQ(fs::remove_path(*checked, false).error().message, loop);
  // A recursive make_folder with mode 0777 under the swapped folder fails the same way, so
  // outside/inner is never made.
  EXPECT_EQ(fs::make_folder(*checked_folder, true, 0777).error().message, loop);
  EXPECT_EQ(fs::rename_path(*checked, downloads / "x").error().message, loop);
  EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(outside / "inner"));

  // The same for the last name: a file swapped for a link is not opened through it.
  home_.write("Downloads/file.txt", "mine");
  auto file = scope->admit(downloads / "file.txt");
  ASSERT_TRUE(file);
  stdfs::remove(downloads / "file.txt");
  stdfs::create_symlink(outside / "secret.txt", downloads / "file.txt");
  // Opening the swapped last name for writing with truncation fails instead of emptying the secret
  // file, and copy_regular_file from a missing source onto it fails too.
  EXPECT_EQ(fs::open_file(*file, {.write = true, .truncate = true}).error().message, loop);
  EXPECT_FALSE(fs::copy_regular_file(downloads / "sub-none", *file));
  EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
}

// One read-write handle, whose position moves with each step. Writing four code points gives four
// bytes. After seeking to 1, reading 2 gives bc, a read of 100 gives the one byte left, then empty
// at end of file. Seeking end minus 3 gives 1, current plus 1 gives 2, and current minus 5 would
// reach minus 3, which fails.
TEST_F(FsCommands, OpenFilesReadWriteSeekAndRefuseWhatIsNotTheirs) {
  const std::string f = in("f.bin");
  auto rid = call("open", {{"path", f}, {"read", true}, {"write", true}, {"createNew", true}});
  ASSERT_TRUE(rid.value) << rid.error;
  struct Step {
    std::string command;
    json body;
    Outcome expected;
  };
  // After ftruncate to 2 the position stays at 2, so reading one byte returns empty.
  const Step steps[] = {
      {"write", {{"rid", *rid.value}, {"data", "abc\u00ff"}}, ok(4)},
      {"seek", {{"rid", *rid.value}, {"offset", 1}, {"whence", "start"}}, ok(1)},
      {"read", {{"rid", *rid.value}, {"len", 2}}, ok("bc")},
      {"read", {{"rid", *rid.value}, {"len", 100}}, ok("\u00ff")},
      {"read", {{"rid", *rid.value}, {"len", 100}}, ok("")},
      {"seek", {{"rid", *rid.value}, {"offset", -3}, {"whence", "end"}}, ok(1)},
      {"seek", {{"rid", *rid.value}, {"offset", 1}, {"whence", "current"}}, ok(2)},
      {"seek", {{"rid", *rid.value}, {"offset", -5}, {"whence", "current"}},
       refused("seek " + f + ": Invalid argument (os error 22)")},
      {"seek", {{"rid", *rid.value}, {"offset", 0}, {"whence", "middle"}},
       refused("invalid args `whence` for command `seek`: unknown variant `middle`, expected one of `start`, "
               "`current`, `end`")},
      {"ftruncate", {{"rid", *rid.value}, {"len", 2}}, ok(nullptr)},
      {"read", {{"rid", *rid.value}, {"len", 1}}, ok("")},
      {"read", {{"rid", *rid.value}}, refused("invalid args `len` for command `read`: command read missing required key len")},
      {"read", {{"rid", 999999}, {"len", 1}}, refused("read: resource id 999999 is not open")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + " " + step.body.dump());
    EXPECT_EQ(call(step.command, step.body), step.expected);
  }
  // fstat through the handle sees the size left by ftruncate.
  auto status = call("fstat", {{"rid", *rid.value}});
  ASSERT_TRUE(status.value) << status.error;
  EXPECT_EQ((*status.value)["size"], 2);

  // Options that do not go together, and a file opened one way used the other.
  EXPECT_EQ(call("open", {{"path", f}, {"create", true}}), refused("open " + f + ": Invalid argument (os error 22)"));
  EXPECT_EQ(call("open", {{"path", f}, {"append", true}, {"truncate", true}}),
            refused("open " + f + ": Invalid argument (os error 22)"));
  // A handle opened with no options only reads: writing fails with a bad descriptor error, and
  // reading gets the two bytes left.
  auto reading = call("open", {{"path", f}});
  ASSERT_TRUE(reading.value);
  EXPECT_EQ(call("write", {{"rid", *reading.value}, {"data", "x"}}), refused("write " + f + ": Bad file descriptor (os error 9)"));
  EXPECT_EQ(call("read", {{"rid", *reading.value}, {"len", 10}}), ok("ab"));
  auto appending = call("open", {{"path", f}, {"append", true}});
  ASSERT_TRUE(appending.value);
  // An append handle writes 0x7a at the end, giving abz, and create then truncates the same file
  // to empty.
  EXPECT_EQ(call("write", {{"rid", *appending.value}, {"data", json::array({0x7a})}}), ok(1));
  EXPECT_EQ(read_text(f), "abz");
  auto created = call("create", {{"path", f}});
  ASSERT_TRUE(created.value);
  EXPECT_EQ(read_text(f), "");

  // Closed handles and handles of another kind.
  home_.write("Downloads/lines.txt", "one\r\ntwo\n\nlast");
  auto lines = call("read_text_file_lines", {{"path", in("lines.txt")}});
  ASSERT_TRUE(lines.value) << lines.error;
  // The ids are dumped to text to build the expected messages.
  const std::string line_rid = lines.value->dump(), file_rid = rid.value->dump();
  // A handle passed to a command for the other kind is refused because of its kind, and nothing
  // runs.
  EXPECT_EQ(call("read", {{"rid", *lines.value}, {"len", 1}}),
            refused("read: resource id " + line_rid + " is of kind `line reader`, expected `open file`"));
  EXPECT_EQ(call("read_text_file_lines_next", {{"rid", *rid.value}}),
            refused("read_text_file_lines_next: resource id " + file_rid + " is of kind `open file`, expected `line reader`"));
  for (const json& expected : {json("one"), json("two"), json(""), json("last"), json(), json()})
    EXPECT_EQ(call("read_text_file_lines_next", {{"rid", *lines.value}}), ok(expected));
  // Closing the id directly in the main webview's resource table makes it unknown to later
  // commands.
  ASSERT_TRUE(app_.core().resources.table("main")->close(rid.value->get<std::uint64_t>()));
  EXPECT_EQ(call("fstat", {{"rid", *rid.value}}), refused("fstat: resource id " + file_rid + " is not open"));
}

// A missing onEvent and an empty paths list are refused as bad arguments, a list with one path
// outside refuses the whole watch, and a missing folder fails with the system error.
TEST_F(FsCommands, WatchesAreHandlesThatUnwatchCloses) {
  stdfs::create_directories(downloads / "w");
  const json callback = 77;
  EXPECT_EQ(call("watch", {{"paths", {in("w")}}}),
            refused("invalid args `onEvent` for command `watch`: command watch missing required key onEvent"));
  EXPECT_EQ(call("watch", {{"paths", json::array()}, {"onEvent", callback}}),
            refused("invalid args `paths` for command `watch`: no path to watch"));
  EXPECT_EQ(call("watch", {{"paths", {in("w"), in("../outside")}}, {"onEvent", callback}}),
            refused("forbidden path: " + in("../outside")));
  EXPECT_EQ(call("watch", {{"paths", {in("none")}}, {"onEvent", callback}}),
            refused("watch " + in("none") + ": No such file or directory (os error 2)"));
  // A relative path with baseDir, recursive and a 50 ms delay gives a watcher handle.
  auto watch = call("watch", {{"paths", {"w"}}, {"baseDir", "download"}, {"recursive", true}, {"delayMs", 50},
                              {"onEvent", callback}});
  ASSERT_TRUE(watch.value) << watch.error;
  auto file = call("open", {{"path", in("w/f")}, {"write", true}, {"create", true}});
  ASSERT_TRUE(file.value);
  // unwatch accepts only watcher handles, and a second unwatch of the same id finds it closed.
  EXPECT_EQ(call("unwatch", {{"rid", *file.value}}),
            refused("unwatch: resource id " + file.value->dump() + " is of kind `open file`, expected `watcher`"));
  EXPECT_EQ(call("unwatch", {{"rid", *watch.value}}), ok(nullptr));
  EXPECT_EQ(call("unwatch", {{"rid", *watch.value}}), refused("unwatch: resource id " + watch.value->dump() + " is not open"));
}

// Five hundred alternating open files and line readers each hold a descriptor. document_gone for
// main must close all of them, including the one opened before counting, so the count ends one
// below before.
TEST_F(FsCommands, HandlesGoWithTheDocument) {
  home_.write("Downloads/a.txt", "a");
  call("open", {{"path", in("a.txt")}});  // the table and the runtime's workers are made
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(call(i % 2 ? "open" : "read_text_file_lines", {{"path", in("a.txt")}}).value);
  }
  // At least 500 more, since other descriptors may be open as well.
  EXPECT_GE(open_descriptors(), before + 500);
  app_.core().document_gone("main");
  EXPECT_EQ(open_descriptors(), before - 1);
}

}  // namespace
