/*
 * Drives the program's command dispatcher the way the page's bridge script does. Each test builds
 * a CommandCall, hands it to dispatch_command and, when the answer comes from a worker, runs the
 * main loop until the responder has stored it. Helpers provide a shared windowless app, a Program
 * with its own temporary home and a listener for the watcher's event, and page_receives, which
 * parks a large answer in the channel store and fetches its pieces. The tests cover command names,
 * argument errors, Base64 file reads sent in pieces with change detection, and the backup
 * watcher's start, stop, call order and event filter.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "config/deployment.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/channels.hpp"
#include "pane/core/testing.hpp"
#include "src/commands/backup_events.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
#include "tests/support/collector.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/main_loop.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Outcome = std::variant<pane::Answer, pane::CommandError>;

// A finished call: whether the dispatcher took the name, and the answer or error if the responder
// ran.
struct Called {
  bool handled = false;
  std::optional<Outcome> outcome;

  bool answered() const { return outcome.has_value(); }
  // Gives the message only for a CommandError. No answer and a success both give nullopt, so
  // comparing with an expected error text also fails when a success came back.
  std::optional<std::string> error() const {
    if (!outcome) return std::nullopt;
    if (const auto* failure = std::get_if<pane::CommandError>(&*outcome)) return failure->message;
    return std::nullopt;
  }
  // Turns a success into JSON: a TextAnswer becomes a JSON string, and any other answer is read as
  // its json alternative (std::get throws if it holds neither). An error or no answer gives
  // nullopt.
  std::optional<json> value() const {
    if (!outcome || !std::holds_alternative<pane::Answer>(*outcome)) return std::nullopt;
    const auto& answer = std::get<pane::Answer>(*outcome);
    if (const auto* text = std::get_if<pane::TextAnswer>(&answer)) return json(text->text);
    return std::get<json>(answer);
  }
};

// A windowless application with the program's state, for calls that need no more.
pane::ApplicationHandle plain_app() {
  // Built once and shared by every call that passes no app, so state left in it, such as parked
  // channels, lives for the whole test program.
  static const pane::ApplicationHandle app = [] {
    pane::AppBuilder builder = pane::new_app_builder();
    // BackupState is registered because the watch commands read it through the app.
    pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
    return pane::testing::make_detached_app(std::move(builder));
  }();
  return app;
}

// A dispatched call whose answer may still be on its way (commands that read files or walk folders answer
// from a worker, through the main loop). `order` records the order in which the answers arrive.
struct Sent {
  bool handled = false;
  // Shared with the responder, so an answer that arrives after send() has returned still lands
  // where answer_of looks for it.
  std::shared_ptr<std::optional<Outcome>> outcome = std::make_shared<std::optional<Outcome>>();
};

// Builds the call as the bridge would, for window and webview "main", and returns at once. A
// command that answers synchronously has already filled the outcome.
Sent send(std::string name, pane::InvokeBody body, pane::ApplicationHandle app = {},
          std::shared_ptr<std::vector<std::string>> order = nullptr) {
  Sent sent;
  pane::CommandCall command;
  command.command = name;
  command.body = std::move(body);
  // A default-constructed handle is false, so leaving out app sends the call to the shared
  // plain_app.
  command.app = app ? std::move(app) : plain_app();
  command.window_label = "main";
  command.webview_label = "main";
  // The responder captures the shared slot, the optional order log and the name by value, so it
  // stays valid after send() and its Sent are gone.
  command.responder = pane::Responder([outcome = sent.outcome, order, name](Outcome result) {
    *outcome = std::move(result);
    if (order) order->push_back(name);
  });
  // false means the dispatcher does not know the name; such a call is never answered.
  sent.handled = ombrelta::dispatch_command(command);
  return sent;
}

Called answer_of(const Sent& sent) {
  // Only a handled call is waited for, with a limit of 60 passed to run_main_loop_until. If the
  // wait ends without an answer, the outcome stays empty and answered() is false.
  if (sent.handled) test_support::run_main_loop_until([&] { return sent.outcome->has_value(); }, 60);
  return {sent.handled, *sent.outcome};
}

Called call(std::string name, pane::InvokeBody body, pane::ApplicationHandle app = {}) {
  return answer_of(send(std::move(name), std::move(body), std::move(app)));
}

// The watcher event's payload form: a JSON array of native path strings, in the given order.
json path_list(std::initializer_list<fs::path> paths) {
  json list = json::array();
  for (const auto& path : paths) list.push_back(path.native());
  return list;
}

// A windowless application with the program's state, a temporary home and a listener for the
// watcher's page event.
class Program {
 public:
  // HOME is set to the temporary home and XDG_CONFIG_HOME is removed, so a start without a folder
  // resolves Pictures from home/.config/user-dirs.dirs inside the temporary folder.
  Program() {
    fs::create_directories(home());
    env.set("HOME", home().native());
    env.unset("XDG_CONFIG_HOME");
    pane::AppBuilder builder = pane::new_app_builder();
    pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
    app = pane::testing::make_detached_app(std::move(builder));
    // The listener copies the shared_ptr, so the collector stays alive for as long as the listener
    // holds it.
    auto events = events_;
    auto listened = app.listen_event(ombrelta::BACKUP_NEW_FILE_EVENT,
                                     [events](const pane::Event& event) { events->push(json::parse(event.payload)); });
    EXPECT_TRUE(listened);
  }
  // Stops any watcher this Program started, so it does not keep reporting after the test; call()
  // waits for the answer.
  ~Program() { call("cmd_stop_backup_watch", json::object(), app); }

  fs::path root() const { return temp.path(); }
  fs::path home() const { return temp.path() / "home"; }

  Called start(json body) { return call("cmd_start_backup_watch", std::move(body), app); }

  // Waits for a page event with exactly this payload.
  bool reported(const json& payload) {
    // A payload must equal one collected item as a whole, array order included; other payloads
    // collected around it do not matter.
    return events_->wait_until(
        [&](const auto& items) { return std::find(items.begin(), items.end(), payload) != items.end(); });
  }
  std::vector<json> payloads() const { return events_->items(); }

  // Members are destroyed in reverse order, so the temporary folder outlives env, app and the
  // collector.
  test_support::TempDir temp;
  test_support::ScopedEnv env;
  pane::ApplicationHandle app;

 private:
  std::shared_ptr<test_support::Collector<json>> events_ = std::make_shared<test_support::Collector<json>>();
};

// Creates or truncates the file with mode 0644 and requires the whole content in a single write.
// An ASSERT failure here returns from this helper only, and the calling test goes on.
void write_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

TEST(Dispatch, KnowsTheFourNamesExactly) {
  // Case, a trailing blank, a wrong capital, an unknown name and the empty name are all refused,
  // and a refused call is never answered.
  for (const char* name : {"CMD_TARGET_URL", "cmd_target_url ", "Cmd_read_dropped_file", "cmd_unknown", ""}) {
    const auto called = call(name, json::object());
    EXPECT_FALSE(called.handled) << name;
    EXPECT_FALSE(called.answered()) << name;
  }
  const auto called = call("cmd_target_url", json::object());
  EXPECT_TRUE(called.handled);
  EXPECT_TRUE(called.answered());
}

TEST(TargetUrl, FollowsTheEnvironmentVariable) {
  // The answer when the variable is unset or unusable: service_origin with /app?platform=linux
  // appended.
  const std::string fallback = fmt::format("{}/app?platform=linux", ombrelta::deployment::service_origin);
  // Only trailing slashes are stripped before /app is appended: three slashes give the same as
  // none, and "/" and "" both leave only the suffix. The value is otherwise not checked as a URL,
  // so " not a url/ ", which ends in a blank, keeps its slash. A value that is not valid UTF-8
  // falls back.
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, fallback},
      {"https://staging.example", "https://staging.example/app?platform=linux"},
      {"https://staging.example///", "https://staging.example/app?platform=linux"},
      {"/", "/app?platform=linux"},
      {"", "/app?platform=linux"},
      {" not a url/ ", " not a url/ /app?platform=linux"},
      {"https://bad.example/\xff", fallback},
  };
  test_support::ScopedEnv env;
  for (const auto& [value, expected] : rows) {
    if (value)
      env.set("OMBRELTA_TARGET_URL", *value);
    else
      env.unset("OMBRELTA_TARGET_URL");
    // The body plays no part: a JSON object and a raw byte body get the same answer.
    for (const pane::InvokeBody& body : {pane::InvokeBody(json::object()), pane::InvokeBody(pane::RawBytes{1, 2})}) {
      const auto called = call("cmd_target_url", body);
      EXPECT_EQ(called.value(), json(expected)) << value.value_or("(unset)");
    }
  }
}

TEST(Commands, ArgumentShapes) {
  Program program;
  const fs::path pictures = program.home() / "Pictures";
  fs::create_directories(pictures);
  // The user-dirs entry names $HOME/Pictures, so a start without a folder answers this path.
  program.temp.write("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  const fs::path file = program.temp.write("file.bin", "abc");

  const std::string missing_path =
      "invalid args `path` for command `cmd_read_dropped_file`: command cmd_read_dropped_file missing required key path";
  const auto path_type = [](std::string_view found) {
    return fmt::format("invalid args `path` for command `cmd_read_dropped_file`: invalid type: {}, expected a string",
                       found);
  };
  const auto folder_type = [](std::string_view found) {
    return fmt::format("invalid args `folder` for command `cmd_start_backup_watch`: invalid type: {}, expected a string",
                       found);
  };
  struct Row {
    const char* command;
    pane::InvokeBody body;
    std::optional<json> value;  // the success answer, or
    std::string error;          // the error text
  };
  // A body that is not an object, or has "Path" instead of "path", counts as missing the key.
  // Extra keys are ignored, so "abc" is answered as YWJj. For the watch, folder is optional: a
  // missing key, a null or a non-object body all fall back to Pictures, while a wrong type is an
  // error. The stop command answers null to any body.
  const Row rows[] = {
      {"cmd_read_dropped_file", json::object(), std::nullopt, missing_path},
      {"cmd_read_dropped_file", json::array({file.native()}), std::nullopt, missing_path},
      {"cmd_read_dropped_file", json("text"), std::nullopt, missing_path},
      {"cmd_read_dropped_file", json{{"path", nullptr}}, std::nullopt, path_type("null")},
      {"cmd_read_dropped_file", json{{"path", true}}, std::nullopt, path_type("boolean `true`")},
      {"cmd_read_dropped_file", json{{"path", 5}}, std::nullopt, path_type("integer `5`")},
      {"cmd_read_dropped_file", json{{"path", -5}}, std::nullopt, path_type("integer `-5`")},
      {"cmd_read_dropped_file", json{{"path", 1.5}}, std::nullopt, path_type("floating point `1.5`")},
      {"cmd_read_dropped_file", json{{"path", 2.0}}, std::nullopt, path_type("floating point `2.0`")},
      {"cmd_read_dropped_file", json{{"path", 1e300}}, std::nullopt, path_type("floating point `1e300`")},
      {"cmd_read_dropped_file", json{{"path", json::array()}}, std::nullopt, path_type("sequence")},
      {"cmd_read_dropped_file", json{{"path", json::object()}}, std::nullopt, path_type("map")},
      {"cmd_read_dropped_file", json{{"Path", file.native()}}, std::nullopt, missing_path},
      {"cmd_read_dropped_file", pane::RawBytes{1, 2, 3}, std::nullopt,
       "invalid args `path` for command `cmd_read_dropped_file`: command cmd_read_dropped_file expected a value for "
       "key path but the IPC call used a bytes payload"},
      {"cmd_read_dropped_file", json{{"path", file.native()}, {"other", 1}}, json("YWJj"), ""},
      {"cmd_start_backup_watch", json::object(), json(pictures.native()), ""},
      {"cmd_start_backup_watch", json{{"folder", nullptr}}, json(pictures.native()), ""},
      {"cmd_start_backup_watch", json("not an object"), json(pictures.native()), ""},
      {"cmd_start_backup_watch", json{{"folder", 7}}, std::nullopt, folder_type("integer `7`")},
      {"cmd_start_backup_watch", json{{"folder", false}}, std::nullopt, folder_type("boolean `false`")},
      {"cmd_start_backup_watch", pane::RawBytes{}, std::nullopt,
       "invalid args `folder` for command `cmd_start_backup_watch`: command cmd_start_backup_watch expected a value "
       "for key folder but the IPC call used a bytes payload"},
      {"cmd_stop_backup_watch", pane::RawBytes{9}, json(nullptr), ""},
      {"cmd_stop_backup_watch", json("anything"), json(nullptr), ""},
  };
  for (const auto& row : rows) {
    // A byte body has no JSON to print, so the trace shows "(bytes)".
    SCOPED_TRACE(fmt::format("{} {}", row.command,
                             std::holds_alternative<json>(row.body) ? std::get<json>(row.body).dump() : "(bytes)"));
    const auto called = call(row.command, row.body, program.app);
    EXPECT_TRUE(called.handled);
    // A row with a value must succeed with it. Otherwise error() must equal the text, which also
    // fails when a success came back.
    if (row.value) {
      EXPECT_EQ(called.value(), row.value);
    } else {
      EXPECT_EQ(called.error(), row.error);
    }
  }
}

// The file's bytes behind one piece of the page's channel.
constexpr std::size_t PIECE_BYTES = pane::ChannelStore::PIECE_SIZE / 4 * 3;

// The channel-fetch call of the page's bridge script, answered.
Called fetch_piece(const pane::ApplicationHandle& app, const json& id) {
  Sent sent;
  pane::CommandCall fetch;
  fetch.command = "fetch";
  fetch.body = json{{"id", id}};
  fetch.app = app;
  fetch.window_label = fetch.webview_label = "main";
  fetch.responder = pane::Responder([outcome = sent.outcome](Outcome result) { *outcome = std::move(result); });
  // The fetch command belongs to the built-in __pane__ plugin rather than to dispatch_command, so
  // the call is handed to that plugin directly.
  sent.handled = app.core().find_plugin("__pane__")->handle_command(fetch);
  return answer_of(sent);
}

// What the page's bridge script ends with: the answer parked as the bridge parks it, then every piece
// fetched in turn with the channel-fetch command and joined, or the first error. `before_piece(i)` runs
// before piece i is fetched.
struct Received {
  // Set only when every piece arrived, or when the answer was a single text.
  std::optional<std::string> text;
  // The first error met, from the call itself or from any piece.
  std::string error;
  // The piece count the channel marker announced; 0 for an answer that came back as one text.
  std::size_t pieces = 0;
};
Received page_receives(const pane::ApplicationHandle& app, Called called,
                       const std::function<void(std::size_t)>& before_piece = {}) {
  // An error or a missing answer ends here, before anything is parked.
  if (auto error = called.error()) return {.error = *error};
  if (!called.outcome) return {.error = "no answer"};
  // park hands a text answer back as it is. Otherwise it returns a marker object with the channel
  // id under __PANE_CHANNEL__ and a piece count.
  auto answer = app.core().channels.park("main", std::get<pane::Answer>(std::move(*called.outcome)));
  called.outcome.reset();
  if (auto* text = std::get_if<pane::TextAnswer>(&answer)) return {.text = std::move(text->text)};
  const json marker = std::get<json>(answer);
  // Any other JSON means the command answered through the JSON path, which these tests count as a
  // failure.
  if (!marker.is_object() || !marker.contains("__PANE_CHANNEL__")) return {.error = "not a text: " + marker.dump()};
  Received received{.text = "", .pieces = marker.at("pieces").get<std::size_t>()};
  for (std::size_t i = 0; i < received.pieces; ++i) {
    if (before_piece) before_piece(i);
    const auto piece = fetch_piece(app, marker.at("__PANE_CHANNEL__"));
    // An error on any piece stops the join, but pieces keeps the announced count, which the change
    // tests check.
    if (auto error = piece.error()) return {.error = *error, .pieces = received.pieces};
    *received.text += piece.value().value_or(json("(no text)")).get<std::string>();
  }
  return received;
}

// Descriptors of this process open on the file.
int descriptors_on(const fs::path& file) {
  // Each /proc/self/fd entry whose link target is this canonical path counts. An entry that
  // vanishes or cannot be read gives an empty path through error_code and is skipped.
  const fs::path target = fs::canonical(file);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

std::string random_bytes(std::size_t size) {
  // The fixed seed 7 makes every run write the same bytes; each 64-bit draw is cut down to its low
  // byte.
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(ReadDroppedFile, AnswersTheWholeFileInBase64) {
  test_support::TempDir temp;
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  std::string long_file;
  while (long_file.size() < (std::size_t{3} << 20)) long_file += every_byte;
  // The loop stops at exactly 3 MiB (12288 cycles of 256 bytes), so the file is 3145729 bytes.
  // That leaves a remainder of 1 modulo 3, and its Base64 ends in "==".
  long_file += 'x';
  // The short rows show the padding: 1 byte gets two '=' signs, 2 bytes get one, and 3 bytes get
  // none.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"},
      // Beyond one channel piece: whole pieces and a one-byte rest.
      {long_file, base::base64_encode(long_file)},
      {every_byte, base::base64_encode(every_byte)}};  // last: read again by a relative path below
  for (const auto& [content, text] : rows) {
    const auto file = temp.write("f", content);
    const auto called = call("cmd_read_dropped_file", json{{"path", file.native()}});
    ASSERT_TRUE(called.outcome);
    // Large answers must not pass through a JSON writer: a text, or pieces of text.
    ASSERT_TRUE(std::holds_alternative<pane::Answer>(*called.outcome));
    ASSERT_FALSE(std::holds_alternative<json>(std::get<pane::Answer>(*called.outcome)));
    // Parked on plain_app because call() ran the command there, so any channel lives in that app's
    // store.
    const auto received = page_receives(plain_app(), called);
    ASSERT_TRUE(received.text) << received.error;
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps a multi-megabyte text out of the failure
    // message.
    EXPECT_TRUE(*received.text == text);
  }
  // A relative path is taken against the working folder.
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is restored right after the call and
  // before the check.
  fs::current_path(temp.path());
  const auto relative = call("cmd_read_dropped_file", json{{"path", "f"}});
  fs::current_path(previous);
  EXPECT_EQ(relative.value(), json(base::base64_encode(every_byte)));
}

// Each message carries the path and the OS error text with its errno number; a NUL inside the path
// gets its own message without an os error number.
TEST(ReadDroppedFile, ReadErrors) {
  test_support::TempDir temp;
  const std::string missing = (temp.path() / "missing.jpg").native();
  const std::string folder = temp.path().native();
  const std::string with_nul = std::string("a\0b", 3);
  const std::pair<std::string, std::string> rows[] = {
      {missing, fmt::format("read {}: No such file or directory (os error 2)", missing)},
      {folder, fmt::format("read {}: Is a directory (os error 21)", folder)},
      {with_nul, fmt::format("read {}: file name contained an unexpected NUL byte", with_nul)},
  };
  for (const auto& [path, error] : rows) EXPECT_EQ(call("cmd_read_dropped_file", json{{"path", path}}).error(), error);
}

TEST(ReadDroppedFile, LargeFilesReachThePageInPiecesThatJoinToTheWholeBase64) {
  test_support::TempDir temp;
  const auto app = plain_app();
  const std::size_t sizes[] = {0,           1,           2,           3,          PIECE_BYTES - 1,
                               PIECE_BYTES, PIECE_BYTES + 1, 3 * PIECE_BYTES + 1, 3 * PIECE_BYTES + 2};
  // One content serves every size, and each file is a prefix of it.
  const std::string content = random_bytes(3 * PIECE_BYTES + 2);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string_view bytes = std::string_view(content).substr(0, size);
    const auto file = temp.write("f", bytes);
    const auto received = page_receives(app, call("cmd_read_dropped_file", json{{"path", file.native()}}, app));
    ASSERT_TRUE(received.text) << received.error;
    // Each piece carries PIECE_SIZE / 4 * 3 file bytes, since 3 bytes become 4 Base64 characters.
    // Up to PIECE_BYTES the answer is one text with 0 pieces. Above that the count is the ceiling
    // of size / PIECE_BYTES: PIECE_BYTES + 1 gives 2, and 3 * PIECE_BYTES + 1 gives 4.
    EXPECT_EQ(received.pieces, size > PIECE_BYTES ? (size + PIECE_BYTES - 1) / PIECE_BYTES : 0);
    EXPECT_TRUE(*received.text == base::base64_encode(bytes)) << "the joined text differs from the file's Base64";
    // No descriptor may stay open on the file once the answer has been fully received, whether it
    // came as one text or in pieces.
    EXPECT_EQ(descriptors_on(file), 0);
  }
}

TEST(ReadDroppedFile, AFileThatChangesWhileItIsSentIsAnErrorNotAText) {
  test_support::TempDir temp;
  const auto app = plain_app();
  const std::string content = random_bytes(2 * PIECE_BYTES + 5);  // three pieces
  // Overwrites in place without truncating, so the size stays the same and only the bytes and the
  // modification time change.
  const auto rewrite = [](const fs::path& file, std::string_view bytes, off_t at) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  // Each change runs just before piece before_piece is fetched, so the pieces before it were sent
  // from the original file.
  const struct {
    const char* name;
    std::size_t before_piece;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"shrink", 1, [](const fs::path& file) { fs::resize_file(file, PIECE_BYTES + 10); }},
      {"shrink to nothing", 2, [](const fs::path& file) { fs::resize_file(file, 0); }},
      {"grow", 1, [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }},
      {"grow before the last piece", 2, [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }},
      // The same size, bytes already sent and bytes still to come.
      {"rewrite what was sent", 1, [&](const fs::path& file) { rewrite(file, "rewritten", 0); }},
      {"rewrite what is to come", 1, [&](const fs::path& file) { rewrite(file, "rewritten", 2 * PIECE_BYTES); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = temp.write("changing.bin", content);
    // Written long ago, so that a change now has another modification time.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    const auto received = page_receives(app, call("cmd_read_dropped_file", json{{"path", file.native()}}, app),
                                        [&](std::size_t piece) {
                                          if (piece == c.before_piece) c.change(file);
                                        });
    // The marker was issued before the change, so the three announced pieces are still reported
    // while a fetch fails.
    EXPECT_EQ(received.pieces, 3u);
    EXPECT_FALSE(received.text);
    EXPECT_EQ(received.error, fmt::format("read {}: the file changed while it was read", file.native()));
    EXPECT_EQ(descriptors_on(file), 0) << "the open file goes with the failed read";
  }
}

TEST(ReadDroppedFile, APageThatLeavesDuringALargeReadDropsItsOpenFile) {
  test_support::TempDir temp;
  // A fresh app of its own, so this test's channel and its document_gone do not touch the channels
  // of plain_app.
  const auto app = pane::testing::make_detached_app();
  const auto file = temp.write("large.bin", random_bytes(2 * PIECE_BYTES + 1));
  auto called = call("cmd_read_dropped_file", json{{"path", file.native()}}, app);
  ASSERT_TRUE(called.outcome);
  // Parks the answer as page_receives does, but keeps the marker so pieces can be fetched by hand.
  const auto marker = std::get<json>(app.core().channels.park("main", std::get<pane::Answer>(std::move(*called.outcome))));
  called.outcome.reset();
  EXPECT_EQ(descriptors_on(file), 1) << "the channel holds the file open";

  // One piece still arrives before the page goes away.
  EXPECT_TRUE(fetch_piece(app, marker.at("__PANE_CHANNEL__")).value());
  app.core().document_gone("main");  // a navigation committed
  EXPECT_EQ(descriptors_on(file), 0);
  // document_gone for "main" dropped the channel, so the same id now fails with this text.
  EXPECT_EQ(fetch_piece(app, marker.at("__PANE_CHANNEL__")).error(), "channel data not found");
}

TEST(ReadDroppedFile, FileTooLargeForMemoryIsRefused) {
  // The value stays -1 when the file cannot be read, and the test is then skipped.
  int overcommit = -1;
  std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit;
  // Only where the kernel refuses an allocation beyond its memory instead of promising it.
  if (overcommit != 0 && overcommit != 2) GTEST_SKIP() << "overcommit mode " << overcommit;
  test_support::TempDir temp;
  const fs::path huge = temp.write("huge.mov", "");
  // The file is sparse and takes no disk space, but reading it needs an allocation the kernel
  // refuses, so the answer is errno 12.
  fs::resize_file(huge, std::uintmax_t{1} << 42);  // sparse, 4 TiB
  EXPECT_EQ(call("cmd_read_dropped_file", json{{"path", huge.native()}}).error(),
            fmt::format("read {}: Cannot allocate memory (os error 12)", huge.native()));
}

TEST(BackupWatch, ReportsMediaFilesOfTheWatchedTree) {
  Program program;
  const fs::path folder = program.root() / "photos";
  fs::create_directories(folder / "2024");
  // A start answers with the folder exactly as given.
  ASSERT_EQ(program.start(json{{"folder", folder.native()}}).value(), json(folder.native()));

  write_file(folder / "notes.txt", "x");
  write_file(folder / "2024" / "clip.M\u212AV", "x");  // KELVIN SIGN lower-cases to 'k'
  EXPECT_TRUE(program.reported(path_list({folder / "2024" / "clip.M\u212AV"})));
  // A name that is not valid UTF-8 is reported with the replacement character in place of the bad
  // byte.
  write_file(folder / "\xff.JPG", "x");
  EXPECT_TRUE(program.reported(json::array({folder.native() + "/\xEF\xBF\xBD.JPG"})));

  fs::rename(folder / "2024" / "clip.M\u212AV", folder / "clip.mp4");
  // A rename inside the tree is reported twice: the new name alone, and the old and new pair.
  EXPECT_TRUE(program.reported(path_list({folder / "clip.mp4"})));
  EXPECT_TRUE(program.reported(path_list({folder / "2024" / "clip.M\u212AV", folder / "clip.mp4"})));
  fs::rename(folder / "notes.txt", folder / "notes.png");
  // Renaming notes.txt to notes.png reports only the media path of the pair.
  EXPECT_TRUE(program.reported(path_list({folder / "notes.png"})));

  fs::create_directories(folder / "later" / "deeper");
  // The new folders' watches are in place once their own events are handled; a later event in the
  // top folder comes after those.
  write_file(folder / "sync.gif", "x");
  ASSERT_TRUE(program.reported(path_list({folder / "sync.gif"})));
  write_file(folder / "later" / "deeper" / "new.webp", "x");
  EXPECT_TRUE(program.reported(path_list({folder / "later" / "deeper" / "new.webp"})));

  // Across everything collected, no .txt path ever appears, not even inside a rename pair.
  for (const auto& payload : program.payloads()) {
    for (const auto& path : payload) {
      const std::string text = path.get<std::string>();
      EXPECT_FALSE(text.ends_with(".txt")) << text;
    }
  }
}

TEST(BackupWatch, StartStopAndReplace) {
  Program program;
  const fs::path first = program.root() / "first", second = program.root() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // A stop with no watcher running still answers null.
  EXPECT_EQ(call("cmd_stop_backup_watch", json::object(), program.app).value(), json(nullptr));

  ASSERT_EQ(program.start(json{{"folder", first.native()}}).value(), json(first.native()));
  write_file(first / "a.png", "x");
  EXPECT_TRUE(program.reported(path_list({first / "a.png"})));

  // A folder that cannot be watched leaves the running watcher in place.
  const fs::path missing = first / "missing";
  EXPECT_EQ(program.start(json{{"folder", missing.native()}}).error(),
            fmt::format("watch {}: No such file or directory (os error 2)", missing.native()));
  write_file(first / "b.png", "x");
  EXPECT_TRUE(program.reported(path_list({first / "b.png"})));

  // Replacing stops the old watcher before the answer.
  ASSERT_EQ(program.start(json{{"folder", second.native()}}).value(), json(second.native()));
  // c.png is written into the replaced folder. Its absence is checked over all payloads at the
  // end, after the event for d.png has arrived.
  write_file(first / "c.png", "x");
  write_file(second / "d.png", "x");
  EXPECT_TRUE(program.reported(path_list({second / "d.png"})));

  EXPECT_EQ(call("cmd_stop_backup_watch", json::object(), program.app).value(), json(nullptr));
  // A second stop in a row is answered with null as well.
  EXPECT_EQ(call("cmd_stop_backup_watch", json::object(), program.app).value(), json(nullptr));
  {
    // The state is read under its own mutex, the same one the watch commands use.
    auto& state = program.app.state<ombrelta::BackupState>();
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.watcher.has_value());
  }
  const auto payloads = program.payloads();
  EXPECT_EQ(std::find(payloads.begin(), payloads.end(), path_list({first / "c.png"})), payloads.end());
}

TEST(BackupWatch, WatchCommandsTakeEffectInCallOrder) {
  Program program;
  const fs::path big = program.root() / "big", small = program.root() / "small";
  // Three hundred folders, each with an inner folder, make the first start's walk slow enough for
  // later calls to arrive while it runs.
  for (int i = 0; i < 300; ++i) fs::create_directories(big / fmt::format("folder-{}", i) / "inner");
  fs::create_directories(small);
  auto order = std::make_shared<std::vector<std::string>>();
  const auto watching = [&program] {
    auto& state = program.app.state<ombrelta::BackupState>();
    std::lock_guard lock(state.mutex);
    return state.watcher.has_value();
  };

  // Sent one after the other before any is answered: the slow walk of the first must not let the stop
  // (or the second start) overtake it.
  auto first = send("cmd_start_backup_watch", json{{"folder", big.native()}}, program.app, order);
  auto stop = send("cmd_stop_backup_watch", json::object(), program.app, order);
  // The first start answers with its folder, even though a stop was sent right behind it.
  EXPECT_EQ(answer_of(first).value(), json(big.native()));
  EXPECT_EQ(answer_of(stop).value(), json(nullptr));
  // The stop took effect after the start, so no watcher is left.
  EXPECT_FALSE(watching());

  auto again = send("cmd_stop_backup_watch", json::object(), program.app, order);
  auto last = send("cmd_start_backup_watch", json{{"folder", small.native()}}, program.app, order);
  EXPECT_EQ(answer_of(again).value(), json(nullptr));
  EXPECT_EQ(answer_of(last).value(), json(small.native()));
  EXPECT_TRUE(watching());
  write_file(small / "e.png", "x");
  EXPECT_TRUE(program.reported(path_list({small / "e.png"})));
  // The answers arrived in send order, which shows the four watch commands ran one after another.
  EXPECT_EQ(*order, (std::vector<std::string>{"cmd_start_backup_watch", "cmd_stop_backup_watch",
                                              "cmd_stop_backup_watch", "cmd_start_backup_watch"}));
}

TEST(BackupWatch, FolderGivenOrFound) {
  Program program;
  fs::create_directories(program.root() / "relative" / "inner");
  fs::create_directories(program.home() / "My Photos");
  const fs::path previous = fs::current_path();
  // The working folder is changed only for the relative start and restored before any check.
  fs::current_path(program.root());

  // A relative folder is answered as given and watched below the working folder.
  const auto relative = program.start(json{{"folder", "relative/inner"}});
  fs::current_path(previous);
  // The folder is answered exactly as given, not made absolute, while the report below carries the
  // full path.
  EXPECT_EQ(relative.value(), json("relative/inner"));
  write_file(program.root() / "relative" / "inner" / "x.heic", "x");
  EXPECT_TRUE(program.reported(path_list({program.root() / "relative" / "inner" / "x.heic"})));

  struct Row {
    const char* name;
    std::optional<std::string> dirs_file;
    std::optional<json> value;
    std::string error;
  };
  // A Pictures entry equal to $HOME counts as disabled, and an escaped blank is unescaped. A
  // listed folder that does not exist gives the watch error instead of the resolve error.
  const Row rows[] = {
      {"no user-dirs.dirs", std::nullopt, std::nullopt, "Could not resolve a folder to watch"},
      {"Pictures disabled", "XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt, "Could not resolve a folder to watch"},
      {"Pictures with an escaped blank", "XDG_PICTURES_DIR=\"$HOME/My\\ Photos\"\n",
       json((program.home() / "My Photos").native()), ""},
      {"Pictures folder missing", "XDG_PICTURES_DIR=\"$HOME/Gone\"\n", std::nullopt,
       fmt::format("watch {}: No such file or directory (os error 2)", (program.home() / "Gone").native())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from no user-dirs file; fs::remove on a missing file returns false without
    // throwing.
    fs::remove(program.home() / ".config" / "user-dirs.dirs");
    if (row.dirs_file) program.temp.write("home/.config/user-dirs.dirs", *row.dirs_file);
    // Pictures is resolved again at each start, and a successful row replaces the running watch.
    const auto called = program.start(json::object());
    if (row.value)
      EXPECT_EQ(called.value(), row.value);
    else
      EXPECT_EQ(called.error(), row.error);
  }
}

TEST(BackupEvents, MediaExtensions) {
  // Only the text after the last dot of the file name counts, compared without case and with
  // Unicode folding, so KELVIN SIGN gives k. A leading-dot name, an empty extension, a trailing
  // blank, a folder's extension and a non-ASCII byte in the extension all fail; tif and jpe are
  // not listed.
  const std::pair<fs::path, bool> rows[] = {
      {"/p/a.jpg", true},         {"/p/a.JPG", true},          {"/p/a.M\u212AV", true},
      {"/p/a.tar.png", true},     {"/p/\xff\xfe.png", true},   {"/p/dir.txt/a.webm", true},
      {"/p/a.tif", false},        {"/p/a.jpe", false},         {"/p/.jpg", false},
      {"/p/a.", false},           {"/p/..", false},            {"/p/a.txt", false},
      {"/p/noextension", false},  {"/p/a.jpg ", false},        {"/p/a.\xffpng", false},
      {"/p/a.png.txt", false},    {"/p/dir.jpg/a", false},     {"/p/a.p\xC3\xA9g", false},
  };
  for (const auto& [path, media] : rows) EXPECT_EQ(ombrelta::has_backup_media_extension(path), media) << path;
  // Every listed extension must match both in lower case and in ASCII upper case.
  for (std::string_view extension : ombrelta::BACKUP_MEDIA_EXTENSIONS) {
    std::string upper(extension);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(ombrelta::has_backup_media_extension("/p/x." + std::string(extension))) << extension;
    EXPECT_TRUE(ombrelta::has_backup_media_extension("/p/x." + upper)) << upper;
  }
}

TEST(BackupEvents, OnlyCreateAndModifyEventsWithMediaPathsQualify) {
  using Kind = base::WatchEvent::Kind;
  using Detail = base::WatchEvent::Detail;
  const auto event = [](Kind kind, Detail detail, std::vector<fs::path> paths) {
    base::WatchEvent made;
    made.kind = kind;
    made.detail = detail;
    made.paths = std::move(paths);
    return base::Result<base::WatchEvent>(made);
  };
  struct Row {
    base::Result<base::WatchEvent> event;
    std::optional<json> payload;
  };
  // Create of a file or folder and modify of any detail, renames included, qualify. Of a rename
  // pair only the media paths are kept, and a pair with none gives no payload. Access, remove,
  // other kinds and read errors give none.
  const Row rows[] = {
      {event(Kind::create, Detail::file, {"/p/a.jpg"}), json::array({"/p/a.jpg"})},
      {event(Kind::create, Detail::folder, {"/p/album.png"}), json::array({"/p/album.png"})},
      {event(Kind::modify, Detail::data, {"/p/a.mov"}), json::array({"/p/a.mov"})},
      {event(Kind::modify, Detail::metadata, {"/p/a.bmp"}), json::array({"/p/a.bmp"})},
      {event(Kind::modify, Detail::rename_from, {"/p/a.avi"}), json::array({"/p/a.avi"})},
      {event(Kind::modify, Detail::rename_both, {"/p/a.txt", "/p/a.png"}), json::array({"/p/a.png"})},
      {event(Kind::modify, Detail::rename_both, {"/p/a.jpg", "/p/b.jpeg"}), json::array({"/p/a.jpg", "/p/b.jpeg"})},
      {event(Kind::modify, Detail::rename_both, {"/p/a.txt", "/p/b.txt"}), std::nullopt},
      {event(Kind::access, Detail::close_write, {"/p/a.jpg"}), std::nullopt},
      {event(Kind::remove, Detail::file, {"/p/a.jpg"}), std::nullopt},
      {event(Kind::other, Detail::none, {}), std::nullopt},
      {base::Result<base::WatchEvent>(std::unexpected(base::Error{"read failed"})), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ombrelta::backup_event_payload(row.event), row.payload);
}

}  // namespace
