// The file-system plug-in's page commands. Every path goes through the grant's scope (only what the
// "fs" global scope admits, in this program the download folder and what lies below it) on a worker,
// and the command then acts on the path the scope resolved, without following a link again
// (file_ops.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/bounded_json.hpp"
#include "base/folder_watcher.hpp"
#include "base/gref.hpp"
#include "base/utf8.hpp"
#include "pane/core/base_directories.hpp"
#include "pane/core/config.hpp"
#include "pane/core/page_channel.hpp"
#include "pane/core/runtime.hpp"
#include "pane/core/transfer.hpp"
#include "pane/plugins/fs/file_ops.hpp"
#include "pane/plugins/fs/permissions.hpp"
#include "pane/plugins/fs/scope.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {
namespace {

namespace stdfs = std::filesystem;
using fs::LastLink;

// What a worker needs to check a path: the scope lists as the grant has them and the identifier that
// names the application's own folders.
struct ScopeSource {
  // A copy of the lists. The worker checks against them as they were when the call arrived.
  ScopeLists lists;
  std::string identifier;

  static ScopeSource of(const CommandCall& call) {
    const ScopeLists* lists = call.app.global_scope(fs::PLUGIN_NAME);
    // An fs plug-in with no global scope gets empty lists instead of a null pointer.
    return {lists ? *lists : ScopeLists{}, call.app.config().identifier};
  }
};

// A path as the page gave it: absolute, or relative to a base folder (or to the working folder).
struct RequestedPath {
  std::string path;
  std::optional<BaseDirectory> base;
};

// Returns no base when baseDir is absent. An unknown name rejects the call; for example, baseDir
// "nowhere" gives "unknown base folder `nowhere`".
std::expected<std::optional<BaseDirectory>, CommandError> read_base(const CommandCall& call) {
  auto name = read_optional_arg<std::string>(call, "baseDir");
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::nullopt;
  auto base = base_directory_from_name(**name);
  if (!base) return std::unexpected(invalid_args(call, "baseDir", fmt::format("unknown base folder `{}`", **name)));
  return base;
}

std::expected<RequestedPath, CommandError> requested_path(const CommandCall& call, std::string_view key,
                                                          std::string path, std::optional<BaseDirectory> base) {
  // Only a relative path may be joined to baseDir. This is checked on the calling side, so a
  // malformed call fails before any worker runs.
  if (base && stdfs::path(path).is_absolute())
    return std::unexpected(invalid_args(call, key, "an absolute path cannot be taken relative to baseDir"));
  return RequestedPath{std::move(path), base};
}

std::expected<RequestedPath, CommandError> read_path(const CommandCall& call, std::string_view key) {
  auto path = read_required_arg<std::string>(call, key);
  if (!path) return std::unexpected(path.error());
  auto base = read_base(call);
  if (!base) return std::unexpected(base.error());
  return requested_path(call, key, std::move(*path), *base);
}

// Formats, for example, "read_file docs/a.txt: No such file or directory ...": command, the path
// as shown, then the operation's text.
CommandError failure(std::string_view command, const std::string& path, const base::Error& error) {
  return CommandError{fmt::format("{} {}: {}", command, path, error.message)};
}

// A path admitted by the scope, and the text that names it in errors (as the page gave it).
struct Admitted {
  stdfs::path resolved;
  std::string shown;
};

// Worker: the base folder resolved, then the scope's check.
std::expected<Admitted, CommandError> admit(const ScopeSource& source, std::string_view command,
                                            const RequestedPath& requested, LastLink last = LastLink::follow) {
  stdfs::path path = requested.path;
  if (requested.base) {
    // The identifier picks the application's own folders. A base folder this desktop lacks ends
    // the command before any scope check.
    auto folder = resolve_base_directory(*requested.base, source.identifier);
    if (!folder)
      return std::unexpected(CommandError{fmt::format("{}: this desktop has no {} folder", command,
                                                      base_directory_name(*requested.base))});
    // A relative path joins onto the base folder, so "a/b.txt" under the download folder becomes
    // that folder followed by /a/b.txt.
    path = *folder / path;
  }
  // `shown` is taken before scope resolution. Errors therefore name the path as requested (with
  // any base folder joined), never the resolved target.
  const std::string shown = path.string();
  // The scope is rebuilt for each check from the copied lists. Lists that cannot form a scope fail
  // the command with that message.
  auto scope = fs::PathScope::from_lists(source.lists, source.identifier);
  if (!scope) return std::unexpected(CommandError{fmt::format("{}: {}", command, scope.error().message)});
  // `last` decides whether a link in the last place is resolved by the scope. lstat, remove and
  // rename pass keep so that they act on the link itself.
  auto resolved = scope->admit(path, last);
  // A refused path gives a fixed message with the shown path and no command name.
  if (!resolved) return std::unexpected(CommandError{fmt::format("forbidden path: {}", shown)});
  return Admitted{std::move(*resolved), shown};
}

// Bytes from the page: a string of code points 0-255 (what the page script sends) or an array of byte
// values.
std::expected<std::string, CommandError> read_data(const CommandCall& call, std::string_view key) {
  auto value = read_required_arg<nlohmann::json>(call, key);
  if (!value) return std::unexpected(value.error());
  constexpr std::string_view expected = "expected a string of code points 0-255 or an array of byte values";
  // The string form must decode with bytes_of_binary_string. A code point above 255 rejects the
  // call.
  if (value->is_string()) {
    auto bytes = fs::bytes_of_binary_string(value->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(invalid_args(call, key, expected));
    return std::move(*bytes);
  }
  if (!value->is_array()) return std::unexpected(invalid_args(call, key, expected));
  std::string bytes;
  bytes.reserve(value->size());
  for (const auto& element : *value) {
    // Each element must be an integer from 0 to 255. A value such as 256, -1, 1.5 or "a" rejects
    // the whole array.
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255)
      return std::unexpected(invalid_args(call, key, expected));
    bytes.push_back(static_cast<char>(element.get<std::int64_t>()));
  }
  return bytes;
}

// Large data comes as a raw body: the arguments as JSON text, a line feed, then the bytes of `data`
// (a JSON string would carry each byte as up to six). The call's body becomes the arguments, and the
// bytes are returned; nothing for a JSON body.
std::expected<std::optional<std::string>, CommandError> take_raw_data(CommandCall& call) {
  auto* raw = std::get_if<RawBytes>(&call.body);
  if (!raw) return std::nullopt;
  // Only the first line feed splits the body, so line feeds inside the data are kept.
  const auto newline = std::find(raw->begin(), raw->end(), std::uint8_t{'\n'});
  std::optional<nlohmann::json> args;
  if (newline != raw->end()) {
    // Anything but a JSON object before the line feed, or a body with no line feed at all, rejects
    // the call.
    auto parsed = base::parse_bounded_json(
        std::string_view(reinterpret_cast<const char*>(raw->data()), static_cast<std::size_t>(newline - raw->begin())));
    if (parsed && parsed->is_object()) args = std::move(*parsed);
  }
  if (!args)
    return std::unexpected(invalid_args(call, "args", "a bytes payload starts with the arguments as a JSON object and a line feed"));
  // newline + 1 is in range here, because a body without a line feed was rejected above.
  std::string data(newline + 1, raw->end());
  // After this the call's body holds the JSON arguments. take_raw_data must run before any other
  // argument is read from a raw call.
  call.body = std::move(*args);
  return data;
}

template <class T>
std::expected<T, CommandError> read_with_default(const CommandCall& call, std::string_view key, T fallback) {
  auto value = read_optional_arg<T>(call, key);
  if (!value) return std::unexpected(value.error());
  // An absent key gives the fallback. A present key of the wrong type rejects the call through the
  // error above.
  return value->value_or(fallback);
}

// Reads a file's handle of kind T from `rid`, or rejects the call.
template <class T>
std::shared_ptr<T> handle_arg(CommandCall& call) {
  // On either failure the call has already been rejected, so callers just return when they get
  // null.
  auto rid = read_required_arg<std::uint64_t>(call, "rid");
  if (!rid) {
    call.responder.reject(std::move(rid.error().message));
    return nullptr;
  }
  auto handle = call.resources()->template get<T>(*rid);
  if (!handle) {
    call.responder.reject(fmt::format("{}: {}", call.command, handle.error().message));
    return nullptr;
  }
  return std::move(*handle);
}

// The largest piece one read of a handle answers.
constexpr std::uint64_t MAX_READ = 64 * 1024 * 1024;
// The longest line a line reader gives.
constexpr std::size_t MAX_LINE = 64 * 1024 * 1024;

struct OpenFile {
  static constexpr std::string_view resource_kind = "open file";
  explicit OpenFile(base::UniqueFd file, std::string shown_path) : fd(std::move(file)), shown(std::move(shown_path)) {}
  base::UniqueFd fd;
  std::string shown;
  Sequence sequence;  // the page's calls on the file, in call order
};

struct LineReader {
  static constexpr std::string_view resource_kind = "line reader";
  explicit LineReader(base::UniqueFd file, std::string shown_path) : fd(std::move(file)), shown(std::move(shown_path)) {}
  base::UniqueFd fd;
  std::string shown;
  // Bytes read but not yet handed out as lines. at_end is set once read returns 0 and stays set
  // from then on.
  std::string buffered;
  bool at_end = false;
  Sequence sequence;

  // The next line without its "\n" (or "\r\n"), nothing after the last one.
  base::Result<std::optional<std::string>> next() {
    for (;;) {
      // A complete line already in the buffer is handed out before anything more is read, so lines
      // come in file order.
      if (auto newline = buffered.find('\n'); newline != std::string::npos) {
        std::string line = buffered.substr(0, newline);
        buffered.erase(0, newline + 1);
        // "a\r\n" gives "a". A carriage return anywhere else in the line is kept.
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (at_end) {
        if (buffered.empty()) return std::nullopt;
        // After end of file, a tail without a final line feed is the last line. A file ending in
        // "\n" gives no extra empty line.
        return std::optional<std::string>(std::exchange(buffered, {}));
      }
      // Checked before each further read, so the buffer can reach MAX_LINE plus one chunk before
      // the line is refused.
      if (buffered.size() > MAX_LINE) return base::error(fmt::format("a line is longer than {} bytes", MAX_LINE));
      // A 64 KiB chunk on the stack for each read.
      char chunk[64 * 1024];
      const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return base::error(base::os_error_text(errno));
      }
      if (got == 0)
        at_end = true;
      else
        buffered.append(chunk, static_cast<std::size_t>(got));
    }
  }
};

// A watch the page holds: its events go to the page's callback until the handle is closed or the
// document goes.
struct FsWatch {
  static constexpr std::string_view resource_kind = "watcher";
  FsWatch(base::FolderWatcher watching, std::shared_ptr<std::atomic<bool>> open_flag)
      : watcher(std::move(watching)), open(std::move(open_flag)) {}
  // Clearing the shared flag makes the sink drop further events and any batch not yet sent.
  ~FsWatch() { *open = false; }
  base::FolderWatcher watcher;
  std::shared_ptr<std::atomic<bool>> open;
};

nlohmann::json event_json(const base::WatchEvent& event, const fs::PathScope& scope) {
  using Kind = base::WatchEvent::Kind;
  using Detail = base::WatchEvent::Detail;
  // Both tables are indexed by enum value. The static_asserts tie their lengths to the last
  // enumerator, so adding a kind or detail fails to compile until its name is added here.
  static constexpr std::string_view kinds[] = {"access", "create", "modify", "remove", "other"};
  static constexpr std::string_view details[] = {"",         "closeWrite", "file",       "folder",    "data",
                                                 "metadata", "renameFrom", "renameTo", "renameBoth"};
  static_assert(std::size(kinds) == static_cast<std::size_t>(Kind::other) + 1);
  static_assert(std::size(details) == static_cast<std::size_t>(Detail::rename_both) + 1);
  nlohmann::json paths = nlohmann::json::array();
  // Each path is checked with keep, so a link named in an event is judged as itself.
  for (const auto& path : event.paths)
    // A watch that went down a link reports names from outside the scope: those stay unsaid.
    if (scope.admit(path, LastLink::keep)) paths.push_back(path.string());
  // The event is dropped only when every path it had fell outside the scope. An event that came
  // with no paths still goes out.
  if (paths.empty() && !event.paths.empty()) return nullptr;
  const auto detail = details[static_cast<std::size_t>(event.detail)];
  // An empty detail name becomes null in the message.
  return {{"kind", kinds[static_cast<std::size_t>(event.kind)]},
          {"detail", detail.empty() ? nlohmann::json() : nlohmann::json(detail)},
          {"paths", std::move(paths)},
          {"rescan", event.rescan}};
}

// Sends events to the page: each at once, or with a delay those that come within it in one message.
class EventSink : public std::enable_shared_from_this<EventSink> {
 public:
  EventSink(PageChannel channel, std::shared_ptr<std::atomic<bool>> open, std::optional<std::uint64_t> delay_ms)
      : channel_(std::move(channel)), open_(std::move(open)), delay_ms_(delay_ms) {}

  // The watcher's thread.
  void add(nlohmann::json event) {
    // Events arriving after the handle is closed are dropped here.
    if (!*open_) return;
    if (!delay_ms_) {
      // Without a delay, each event is sent alone as a one-element array, so the page always
      // receives arrays.
      channel_.send(nlohmann::json::array({std::move(event)}));
      return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
    // Only the first event of a batch schedules a flush. Later events join pending_ until flush
    // clears scheduled_.
    if (std::exchange(scheduled_, true)) return;
    // The timer is set up from the main thread. The closure holds a shared_ptr, so the sink lives
    // until the timer has fired.
    post_to_main_thread([self = shared_from_this()] {
      // The delay is capped at one day, 86,400,000 ms, so that it fits in a guint.
      const auto delay = static_cast<guint>(std::min<std::uint64_t>(*self->delay_ms_, 24 * 60 * 60 * 1000));
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, delay,
          [](gpointer data) -> gboolean {
            // Fires once. The destroy function then releases the shared_ptr that UserData holds.
            base::UserData<std::shared_ptr<EventSink>>::of(data)->flush();
            return G_SOURCE_REMOVE;
          },
          base::UserData<std::shared_ptr<EventSink>>::make(self), base::UserData<std::shared_ptr<EventSink>>::destroy);
    });
  }

 private:
  void flush() {
    nlohmann::json batch = nlohmann::json::array();
    {
      std::lock_guard lock(mutex_);
      // The swap under the lock leaves pending_ empty, so events arriving during the send start a
      // new batch.
      std::swap(batch, pending_);
      scheduled_ = false;
    }
    // Sent outside the lock. A batch is dropped if the watch was closed while it waited.
    if (*open_) channel_.send(batch);
  }

  PageChannel channel_;
  std::shared_ptr<std::atomic<bool>> open_;
  std::optional<std::uint64_t> delay_ms_;
  std::mutex mutex_;
  nlohmann::json pending_ = nlohmann::json::array();
  bool scheduled_ = false;
};

// Files larger than this reach the page through a transfer (pane/core/transfer.hpp) instead of the
// call's answer, and the page script sends larger data through one.
constexpr std::uint64_t INLINE_BYTES = 1024 * 1024;

// A file's bytes for the page, read from the descriptor the command opened.
class FileSource final : public TransferSource {
 public:
  FileSource(base::UniqueFd file, std::uint64_t size) : fd_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  // Interrupted reads are retried, and 0 means end of file. Any other error returns errno's text.
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(base::os_error_text(errno));
    }
  }

 private:
  base::UniqueFd fd_;
  std::uint64_t size_;
};

// The page's bytes into the file that write_file opened; the file is emptied (without append) only
// when the bytes come, so a page that goes away before sending them leaves it as it was.
class FileSink final : public TransferSink {
 public:
  FileSink(base::UniqueFd file, bool truncate, std::string command, std::string shown)
      : fd_(std::move(file)), truncate_(truncate), command_(std::move(command)), shown_(std::move(shown)) {}
  std::expected<void, CommandError> write(std::string_view bytes) override {
    // start truncates at most once, before the first bytes are written.
    if (auto started = start(); !started) return started;
    if (auto wrote = fs::write_all(fd_.get(), bytes); !wrote) return std::unexpected(failure(command_, shown_, wrote.error()));
    return {};
  }
  CommandResult finish() override {
    // A transfer that brings no bytes still reaches finish, so the file is emptied then. An empty
    // write_file still leaves an empty file.
    if (auto started = start(); !started) return std::unexpected(std::move(started.error()));
    return nlohmann::json();
  }

 private:
  std::expected<void, CommandError> start() {
    // The exchange clears the flag, so truncation happens at most once, whether write or finish
    // comes first.
    if (!std::exchange(truncate_, false)) return {};
    if (::ftruncate(fd_.get(), 0) != 0) return std::unexpected(failure(command_, shown_, {base::os_error_text(errno)}));
    return {};
  }

  base::UniqueFd fd_;
  bool truncate_;
  std::string command_, shown_;
};

CommandResult text_answer(std::string_view command, const std::string& shown, std::string text) {
  // Text answers refuse bytes that are not valid UTF-8 rather than passing them on.
  if (!base::is_valid_utf8(text))
    return std::unexpected(CommandError{fmt::format("{} {}: the file is not valid UTF-8 text", command, shown)});
  return TextAnswer{std::move(text)};
}

class FsPlugin final : public Plugin {
 public:
  FsPlugin() {
    // follow: the scope resolves a final link, so exists and stat report on the target.
    path_command("exists", LastLink::follow, [](const Admitted& path) -> base::Result<nlohmann::json> {
      auto exists = fs::path_exists(path.resolved);
      if (!exists) return std::unexpected(exists.error());
      return nlohmann::json(*exists);
    });
    path_command("stat", LastLink::follow, [](const Admitted& path) { return fs::stat_path(path.resolved); });
    // Same operation as stat. Only keep differs: the scope leaves a final link in place, and
    // stat_path reports the link itself.
    path_command("lstat", LastLink::keep, [](const Admitted& path) { return fs::stat_path(path.resolved); });
    path_command("read_dir", LastLink::follow, [](const Admitted& path) { return fs::read_folder(path.resolved); });
    add_command("read_file", [](CommandCall& call) { read_whole_command(call, false); });
    add_command("read_text_file", [](CommandCall& call) { read_whole_command(call, true); });
    add_command("mkdir", [](CommandCall& call) {
      auto recursive = read_with_default(call, "recursive", false);
      if (!recursive) return call.responder.reject(std::move(recursive.error().message));
      // mode defaults to 0777, reduced by the umask when the folder is made.
      auto mode = read_with_default<std::uint32_t>(call, "mode", 0777);
      if (!mode) return call.responder.reject(std::move(mode.error().message));
      run_on_path(call, LastLink::follow, [recursive = *recursive, mode = *mode](const Admitted& path) {
        return done(fs::make_folder(path.resolved, recursive, mode));
      });
    });
    add_command("remove", [](CommandCall& call) {
      auto recursive = read_with_default(call, "recursive", false);
      if (!recursive) return call.responder.reject(std::move(recursive.error().message));
      // keep: removing a link removes the link, not what it points to.
      run_on_path(call, LastLink::keep, [recursive = *recursive](const Admitted& path) {
        return done(fs::remove_path(path.resolved, recursive));
      });
    });
    add_command("truncate", [](CommandCall& call) {
      auto length = read_with_default<std::uint64_t>(call, "len", 0);
      if (!length) return call.responder.reject(std::move(length.error().message));
      run_on_path(call, LastLink::follow, [length = *length](const Admitted& path) -> base::Result<nlohmann::json> {
        // No create flag: truncating a missing file fails rather than making a new one.
        auto file = fs::open_file(path.resolved, {.write = true});
        if (!file) return std::unexpected(file.error());
        // A length beyond off_t's maximum fails with EINVAL without calling ftruncate. errno is
        // read only when ftruncate actually ran.
        if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            ::ftruncate(file->get(), static_cast<off_t>(length)) != 0)
          return base::error(base::os_error_text(length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EINVAL : errno));
        return nlohmann::json();
      });
    });
    add_command("rename", [](CommandCall& call) {
      // Both paths keep a final link, so rename moves the link itself.
      two_path_command(call, "oldPath", "newPath", LastLink::keep, fs::rename_path);
    });
    add_command("copy_file", [](CommandCall& call) {
      // follow: a link given as the source copies its target's content.
      two_path_command(call, "fromPath", "toPath", LastLink::follow, fs::copy_regular_file);
    });
    add_command("write_file", [](CommandCall& call) { write_whole_command(call, false); });
    add_command("write_text_file", [](CommandCall& call) { write_whole_command(call, true); });

    add_command("open", [](CommandCall& call) {
      fs::OpenOptions options;
      // Each flag defaults to false. The first key with a wrong type rejects the whole call.
      for (auto [key, flag] : {std::pair{"read", &options.read}, {"write", &options.write}, {"append", &options.append},
                               {"truncate", &options.truncate}, {"create", &options.create},
                               {"createNew", &options.create_new}}) {
        auto value = read_with_default(call, key, false);
        if (!value) return call.responder.reject(std::move(value.error().message));
        *flag = *value;
      }
      // With none of read, write or append given, the file opens for reading. {create: true} alone
      // therefore fails in open_file, because create needs a writing mode.
      if (!options.read && !options.write && !options.append) options.read = true;
      auto mode = read_with_default<std::uint32_t>(call, "mode", 0666);
      if (!mode) return call.responder.reject(std::move(mode.error().message));
      options.mode = *mode;
      open_command(call, options);
    });
    add_command("create", [](CommandCall& call) {
      // create is open with write, truncate and create fixed. A missing file is made, and an
      // existing one is emptied.
      open_command(call, {.write = true, .truncate = true, .create = true});
    });
    add_command("read", [](CommandCall& call) {
      auto length = read_required_arg<std::uint64_t>(call, "len");
      if (!length) return call.responder.reject(std::move(length.error().message));
      auto file = handle_arg<OpenFile>(call);
      if (!file) return;
      // len is capped at MAX_READ, and the buffer is allocated at that full size up front. The
      // file's sequence makes calls on one handle run in page order, so a seek then a read see
      // each other's effects.
      call.answer_blocking([file, length = std::min(*length, MAX_READ)]() -> CommandResult {
        std::string bytes(length, '\0');
        std::size_t filled = 0;
        // Reading continues until len bytes or end of file, so a short read does not end the
        // answer early. Fewer bytes than asked means end of file was reached.
        while (filled < length) {
          const ssize_t got = ::read(file->fd.get(), bytes.data() + filled, length - filled);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return std::unexpected(failure("read", file->shown, {base::os_error_text(errno)}));
          if (got == 0) break;
          filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        // The answer is the binary-string form, one code point per byte.
        return TextAnswer{fs::binary_string(bytes)};
      }, &file->sequence);
    });
    add_command("write", [](CommandCall& call) {
      // Must run before data is read, since it turns a raw body into the JSON arguments.
      auto raw = take_raw_data(call);
      if (!raw) return call.responder.reject(std::move(raw.error().message));
      auto data = *raw ? std::expected<std::string, CommandError>(std::move(**raw)) : read_data(call, "data");
      if (!data) return call.responder.reject(std::move(data.error().message));
      auto file = handle_arg<OpenFile>(call);
      if (!file) return;
      call.answer_blocking([file, data = std::move(*data)]() -> CommandResult {
        if (auto wrote = fs::write_all(file->fd.get(), data); !wrote)
          return std::unexpected(failure("write", file->shown, wrote.error()));
        // The answer is the number of bytes written, which is all of data on success.
        return nlohmann::json(data.size());
      }, &file->sequence);
    });
    add_command("seek", [](CommandCall& call) {
      auto offset = read_required_arg<std::int64_t>(call, "offset");
      if (!offset) return call.responder.reject(std::move(offset.error().message));
      auto whence_name = read_required_arg<std::string>(call, "whence");
      if (!whence_name) return call.responder.reject(std::move(whence_name.error().message));
      // start gives SEEK_SET, current gives SEEK_CUR and end gives SEEK_END. Anything else rejects
      // the call with the three accepted names.
      int whence = SEEK_SET;
      if (*whence_name == "current")
        whence = SEEK_CUR;
      else if (*whence_name == "end")
        whence = SEEK_END;
      else if (*whence_name != "start")
        return call.responder.reject(invalid_args(call, "whence", fmt::format(
            "unknown variant `{}`, expected one of `start`, `current`, `end`", *whence_name)).message);
      auto file = handle_arg<OpenFile>(call);
      if (!file) return;
      call.answer_blocking([file, offset = *offset, whence]() -> CommandResult {
        // A negative offset is passed through. One that would put the position before 0 fails in
        // lseek. The answer is the new offset from the start.
        const off_t position = ::lseek(file->fd.get(), offset, whence);
        if (position < 0) return std::unexpected(failure("seek", file->shown, {base::os_error_text(errno)}));
        return nlohmann::json(static_cast<std::uint64_t>(position));
      }, &file->sequence);
    });
    add_command("fstat", [](CommandCall& call) {
      auto file = handle_arg<OpenFile>(call);
      if (!file) return;
      call.answer_blocking([file]() -> CommandResult {
        auto status = fs::stat_descriptor(file->fd.get());
        if (!status) return std::unexpected(failure("fstat", file->shown, status.error()));
        return std::move(*status);
      }, &file->sequence);
    });
    add_command("ftruncate", [](CommandCall& call) {
      auto length = read_with_default<std::uint64_t>(call, "len", 0);
      if (!length) return call.responder.reject(std::move(length.error().message));
      auto file = handle_arg<OpenFile>(call);
      if (!file) return;
      call.answer_blocking([file, length = *length]() -> CommandResult {
        // Same guard as truncate: a length beyond off_t's maximum is refused with EINVAL before
        // ftruncate.
        const bool fits = length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
        if (!fits || ::ftruncate(file->fd.get(), static_cast<off_t>(length)) != 0)
          return std::unexpected(failure("ftruncate", file->shown, {base::os_error_text(fits ? errno : EINVAL)}));
        return nlohmann::json();
      }, &file->sequence);
    });

    add_command("watch", [](CommandCall& call) {
      // Each path's shape is checked here against the shared baseDir. The scope check waits for
      // the worker.
      auto listed = read_required_arg<std::vector<std::string>>(call, "paths");
      if (!listed) return call.responder.reject(std::move(listed.error().message));
      auto base = read_base(call);
      if (!base) return call.responder.reject(std::move(base.error().message));
      std::vector<RequestedPath> paths;
      for (auto& path : *listed) {
        auto requested = requested_path(call, "paths", std::move(path), *base);
        if (!requested) return call.responder.reject(std::move(requested.error().message));
        paths.push_back(std::move(*requested));
      }
      // An empty list rejects at once, before any worker runs.
      if (paths.empty()) return call.responder.reject(invalid_args(call, "paths", "no path to watch").message);
      auto recursive = read_with_default(call, "recursive", false);
      if (!recursive) return call.responder.reject(std::move(recursive.error().message));
      // delayMs stays optional: without it, each event goes out on its own.
      auto delay = read_optional_arg<std::uint64_t>(call, "delayMs");
      if (!delay) return call.responder.reject(std::move(delay.error().message));
      auto channel = PageChannel::from_argument(call, "onEvent");
      if (!channel) return call.responder.reject(std::move(channel.error().message));
      // The resource table is captured so the worker can register the watch handle.
      call.answer_blocking([source = ScopeSource::of(call), paths = std::move(paths), recursive = *recursive,
                            delay = *delay, channel = std::move(*channel), table = call.resources()]() -> CommandResult {
        std::vector<Admitted> admitted;
        for (const auto& requested : paths) {
          // The first path outside the scope fails the whole watch before any watcher is made.
          auto path = admit(source, "watch", requested);
          if (!path) return std::unexpected(path.error());
          admitted.push_back(std::move(*path));
        }
        // A second scope is built for the watcher callback, which filters event paths with it for
        // as long as the watch lives.
        auto scope = fs::PathScope::from_lists(source.lists, source.identifier);
        if (!scope) return std::unexpected(CommandError{fmt::format("watch: {}", scope.error().message)});
        // The flag is shared by the sink and the FsWatch handle. Closing the handle clears it and
        // silences the sink.
        auto open = std::make_shared<std::atomic<bool>>(true);
        auto sink = std::make_shared<EventSink>(channel, open, delay);
        auto watcher = base::create_folder_watcher(
            [scope = std::make_shared<fs::PathScope>(std::move(*scope)), sink](const base::Result<base::WatchEvent>& event) {
              // Watcher errors reach the page as events of kind "error" with an empty path list.
              if (!event) return sink->add({{"kind", "error"}, {"error", event.error().message}, {"paths", nlohmann::json::array()}});
              if (auto message = event_json(*event, *scope); !message.is_null()) sink->add(std::move(message));
            });
        if (!watcher) return std::unexpected(CommandError{fmt::format("watch: {}", watcher.error().message)});
        // A path that cannot be watched fails the call. The local watcher goes with it, and no
        // handle is added to the table.
        for (const auto& path : admitted)
          if (auto watched = base::watch_folder(*watcher, path.resolved,
                                                recursive ? base::WatchMode::recursive : base::WatchMode::non_recursive);
              !watched)
            return std::unexpected(failure("watch", path.shown, watched.error()));
        // The answer is the handle's id, which the page passes back as rid to unwatch.
        return nlohmann::json(table->add(std::make_shared<FsWatch>(std::move(*watcher), std::move(open))));
      });
    });
    add_command("unwatch", [](CommandCall& call) {
      auto rid = read_required_arg<std::uint64_t>(call, "rid");
      if (!rid) return call.responder.reject(std::move(rid.error().message));
      auto table = call.resources();
      // Checked as a watcher first, so unwatch cannot close an open file or a line reader by its
      // id.
      if (auto watch = table->get<FsWatch>(*rid); !watch)
        return call.responder.reject(fmt::format("unwatch: {}", watch.error().message));
      (void)table->close(*rid);
      // The handle is closed before the call resolves. Its destructor clears the flag the sink
      // checks.
      call.responder.resolve(nullptr);
    });
    add_command("read_text_file_lines", [](CommandCall& call) {
      auto requested = read_path(call, "path");
      if (!requested) return call.responder.reject(std::move(requested.error().message));
      call.answer_blocking([source = ScopeSource::of(call), requested = std::move(*requested),
                            table = call.resources()]() -> CommandResult {
        // The file is opened at once, so a missing or forbidden file fails this call. Lines then
        // come through read_text_file_lines_next.
        auto path = admit(source, "read_text_file_lines", requested);
        if (!path) return std::unexpected(path.error());
        auto file = fs::open_file(path->resolved, {.read = true});
        if (!file) return std::unexpected(failure("read_text_file_lines", path->shown, file.error()));
        return nlohmann::json(table->add(std::make_shared<LineReader>(std::move(*file), path->shown)));
      });
    });
    add_command("read_text_file_lines_next", [](CommandCall& call) {
      auto reader = handle_arg<LineReader>(call);
      if (!reader) return;
      call.answer_blocking([reader]() -> CommandResult {
        auto line = reader->next();
        if (!line) return std::unexpected(failure("read_text_file_lines_next", reader->shown, line.error()));
        // null once the lines are used up.
        if (!*line) return nlohmann::json();
        // Each line is checked as UTF-8 on its own. One bad line fails that call only.
        return text_answer("read_text_file_lines_next", reader->shown, std::move(**line));
      }, &reader->sequence);
    });
  }

  std::string_view name() const override { return fs::PLUGIN_NAME; }

 private:
  // The answer of a command that answers null.
  static base::Result<nlohmann::json> done(base::Result<void> outcome) {
    // Keeps the operation's error; the caller adds the command and path.
    if (!outcome) return std::unexpected(outcome.error());
    return nlohmann::json();
  }

  // Checks the path argument on a worker, then runs `operation` there on the admitted path.
  template <class Operation>
  static void run_on_path(CommandCall& call, LastLink last, Operation operation) {
    auto requested = read_path(call, "path");
    if (!requested) return call.responder.reject(std::move(requested.error().message));
    // Everything the worker needs is captured by value. Argument reads happen on the calling side
    // before the task is queued.
    call.answer_blocking([source = ScopeSource::of(call), command = call.command, requested = std::move(*requested),
                          last, operation = std::move(operation)]() -> CommandResult {
      auto path = admit(source, command, requested, last);
      if (!path) return std::unexpected(path.error());
      // Operation errors get the command and shown path in front, as in "mkdir a/b: File exists
      // ...".
      auto answer = operation(*path);
      if (!answer) return std::unexpected(failure(command, path->shown, answer.error()));
      return std::move(*answer);
    });
  }

  template <class Operation>
  void path_command(std::string name, LastLink last, Operation operation) {
    // `operation` is copied into the closure for each call.
    add_command(std::move(name), [last, operation](CommandCall& call) { run_on_path(call, last, operation); });
  }

  static void two_path_command(CommandCall& call, std::string_view from_key, std::string_view to_key, LastLink last,
                               base::Result<void> (*operation)(const stdfs::path&, const stdfs::path&)) {
    auto from = read_path(call, from_key);
    if (!from) return call.responder.reject(std::move(from.error().message));
    auto to = read_path(call, to_key);
    if (!to) return call.responder.reject(std::move(to.error().message));
    call.answer_blocking([source = ScopeSource::of(call), command = call.command, from = std::move(*from),
                          to = std::move(*to), last, operation]() -> CommandResult {
      // Both paths use the same LastLink. The first refused one ends the call with "forbidden
      // path" and that path.
      auto source_path = admit(source, command, from, last);
      if (!source_path) return std::unexpected(source_path.error());
      auto target_path = admit(source, command, to, last);
      if (!target_path) return std::unexpected(target_path.error());
      // The message names both paths, as in "rename a to b: ...".
      if (auto outcome = operation(source_path->resolved, target_path->resolved); !outcome)
        return std::unexpected(CommandError{
            fmt::format("{} {} to {}: {}", command, source_path->shown, target_path->shown, outcome.error().message)});
      return nlohmann::json();
    });
  }

  static void read_whole_command(CommandCall& call, bool text) {
    auto requested = read_path(call, "path");
    if (!requested) return call.responder.reject(std::move(requested.error().message));
    call.answer_blocking([source = ScopeSource::of(call), command = call.command, requested = std::move(*requested),
                          text, table = call.resources()]() -> CommandResult {
      auto path = admit(source, command, requested);
      if (!path) return std::unexpected(path.error());
      auto file = fs::open_file(path->resolved, {.read = true});
      if (!file) return std::unexpected(failure(command, path->shown, file.error()));
      // Only binary reads of regular files over 1 MiB go through a transfer. Text reads always
      // come back inline so they can be checked as UTF-8. If fstat fails, the read falls through
      // to read_whole.
      if (struct stat status{}; !text && ::fstat(file->get(), &status) == 0 && S_ISREG(status.st_mode) &&
                                static_cast<std::uint64_t>(status.st_size) > INLINE_BYTES)
        return TransferAnswer{.document = table,
                              .source = std::make_shared<FileSource>(std::move(*file), static_cast<std::uint64_t>(status.st_size))};
      auto bytes = fs::read_whole(file->get());
      if (!bytes) return std::unexpected(failure(command, path->shown, bytes.error()));
      if (text) return text_answer(command, path->shown, std::move(*bytes));
      return TextAnswer{fs::binary_string(*bytes)};
    });
  }

  static void write_whole_command(CommandCall& call, bool text) {
    // The page script's form for large data: the call opens the file and the bytes follow through a
    // transfer.
    auto transfer = text || !std::holds_alternative<nlohmann::json>(call.body)
                        ? std::expected<bool, CommandError>(false)
                        : read_with_default(call, "__transfer", false);
    // __transfer is read only for binary writes with a JSON body.
    if (!transfer) return call.responder.reject(std::move(transfer.error().message));
    std::string data;
    // With a transfer, no data comes with the call; the bytes follow later through the sink.
    if (*transfer) {
    } else if (text) {
      auto value = read_required_arg<std::string>(call, "data");
      if (!value) return call.responder.reject(std::move(value.error().message));
      data = std::move(*value);
    } else {
      auto raw = take_raw_data(call);
      if (!raw) return call.responder.reject(std::move(raw.error().message));
      auto value = *raw ? std::expected<std::string, CommandError>(std::move(**raw)) : read_data(call, "data");
      if (!value) return call.responder.reject(std::move(value.error().message));
      data = std::move(*value);
    }
    fs::OpenOptions options{.write = true};
    auto append = read_with_default(call, "append", false);
    if (!append) return call.responder.reject(std::move(append.error().message));
    auto create = read_with_default(call, "create", true);
    if (!create) return call.responder.reject(std::move(create.error().message));
    auto create_new = read_with_default(call, "createNew", false);
    if (!create_new) return call.responder.reject(std::move(create_new.error().message));
    auto mode = read_with_default<std::uint32_t>(call, "mode", 0666);
    if (!mode) return call.responder.reject(std::move(mode.error().message));
    options.append = *append;
    // Without append the file is emptied; with append it is extended. create defaults to true, so
    // a missing file is made unless the page says otherwise.
    options.truncate = !*append;
    options.create = *create;
    options.create_new = *create_new;
    options.mode = *mode;
    if (*transfer) {
      auto requested = read_path(call, "path");
      if (!requested) return call.responder.reject(std::move(requested.error().message));
      return call.answer_blocking([source = ScopeSource::of(call), command = call.command,
                                   requested = std::move(*requested), options,
                                   table = call.resources()]() mutable -> CommandResult {
        auto path = admit(source, command, requested);
        if (!path) return std::unexpected(path.error());
        // The open itself must not truncate. FileSink empties the file only once bytes or the
        // finish arrive, so truncate is taken out of the options and handed to the sink.
        const bool truncate = std::exchange(options.truncate, false);
        auto file = fs::open_file(path->resolved, options);
        if (!file) return std::unexpected(failure(command, path->shown, file.error()));
        return TransferAnswer{.document = table,
                              .sink = std::make_shared<FileSink>(std::move(*file), truncate, command, path->shown)};
      });
    }
    // The inline form runs the scope check, the open and the write in one worker task. A failed
    // open or write is reported with the command and path.
    run_on_path(call, LastLink::follow, [data = std::move(data), options](const Admitted& path) {
      auto file = fs::open_file(path.resolved, options);
      if (!file) return done(std::unexpected(file.error()));
      return done(fs::write_all(file->get(), data));
    });
  }

  static void open_command(CommandCall& call, fs::OpenOptions options) {
    auto requested = read_path(call, "path");
    if (!requested) return call.responder.reject(std::move(requested.error().message));
    call.answer_blocking([source = ScopeSource::of(call), command = call.command, requested = std::move(*requested),
                          options, table = call.resources()]() -> CommandResult {
      auto path = admit(source, command, requested);
      if (!path) return std::unexpected(path.error());
      auto file = fs::open_file(path->resolved, options);
      if (!file) return std::unexpected(failure(command, path->shown, file.error()));
      // The answer is the new handle's id. read, write, seek, fstat and ftruncate take it back as
      // rid.
      return nlohmann::json(table->add(std::make_shared<OpenFile>(std::move(*file), path->shown)));
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace pane::plugins
