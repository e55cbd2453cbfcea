/*
 * Registers the `path` plugin's commands. Each one reads its arguments, rejects with the
 * argument's error text, and answers through the posix_path helpers. Only resolve_directory hands
 * its work to answer_blocking, after checking the directory name and the optional path on the
 * calling thread. resolve and resolve_directory pass host paths to the page only once page_path
 * finds them valid UTF-8.
 */
#include "pane/core/path_facility.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/posix_path.hpp"
#include "base/utf8.hpp"
#include "pane/core/base_directories.hpp"
#include "pane/core/config.hpp"

namespace pane {

namespace {

namespace posix = base::posix_path;

// The buffer starts at PATH_MAX and doubles while getcwd fails with ERANGE, for example 4096 then
// 8192. Any other errno ends the loop with its text.
std::expected<std::string, std::string> working_folder() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(base::os_error_text(errno));
    buffer.resize(buffer.size() * 2);
  }
  // getcwd writes a terminated string, so the padding after the first NUL is cut off.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// A path the page would hand on to other commands: one that is not UTF-8 could only reach it altered,
// and would then name another file.
std::expected<std::string, CommandError> page_path(std::string path, std::string_view command, std::string_view what) {
  if (base::is_valid_utf8(path)) return path;
  return std::unexpected(CommandError{fmt::format("{}: the {} is not valid UTF-8", command, what)});
}

// Builds the list for the rejection text with a separator only between names, for example `a`,
// `b`, `c`.
std::string expected_names() {
  std::string names;
  for (auto directory : all_base_directories())
    names += fmt::format("{}`{}`", names.empty() ? "" : ", ", base_directory_name(directory));
  return names;
}

// A command on one path argument that answers a text.
void text_of_path(CommandCall& call, std::string (*operation)(std::string_view)) {
  auto path = read_required_arg<std::string>(call, "path");
  if (!path) return call.responder.reject(std::move(path.error().message));
  // The operation's text is the answer. Only a missing or mistyped `path` is rejected.
  call.responder.resolve(operation(*path));
}

void resolve_directory(CommandCall& call) {
  auto name = read_required_arg<std::string>(call, "directory");
  if (!name) return call.responder.reject(std::move(name.error().message));
  auto directory = base_directory_from_name(*name);
  // An unknown name is rejected before any work is queued, and the message lists every accepted
  // name.
  if (!directory)
    return call.responder.reject(
        invalid_args(call, "directory",
                     fmt::format("unknown variant `{}`, expected one of {}", *name, expected_names()))
            .message);
  auto path = read_optional_arg<std::string>(call, "path");
  if (!path) return call.responder.reject(std::move(path.error().message));
  // user-dirs.dirs is read anew each time: a worker's job.
  call.answer_blocking([directory = *directory, name = std::move(*name), path = std::move(*path),
                        identifier = call.app.config().identifier]() -> CommandResult {
    auto folder = resolve_base_directory(directory, identifier);
    if (!folder)
      return std::unexpected(CommandError{fmt::format("resolve_directory: this desktop has no `{}` folder", name)});
    auto text = page_path(folder->string(), "resolve_directory", fmt::format("`{}` folder's path", name));
    if (!text) return std::unexpected(std::move(text.error()));
    // The folder itself without a trailing slash, whatever the environment wrote.
    std::string joined = posix::normalize(*text);
    // A lone `/` is kept. `/home/u/` becomes `/home/u`.
    if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    // Without `path`, the answer is the folder itself.
    if (!path) return nlohmann::json(std::move(joined));
    const std::string parts[] = {std::move(joined), std::move(*path)};
    return nlohmann::json(posix::join(parts));
  });
}

class PathFacility final : public Plugin {
 public:
  PathFacility() {
    add_command("resolve_directory", resolve_directory);
    add_command("resolve", [](CommandCall& call) {
      auto paths = read_required_arg<std::vector<std::string>>(call, "paths");
      if (!paths) return call.responder.reject(std::move(paths.error().message));
      // The working folder is read on each call, so relative entries follow the process's current
      // directory.
      auto cwd = working_folder();
      if (!cwd) return call.responder.reject(fmt::format("resolve: the working folder: {}", cwd.error()));
      auto text = page_path(std::move(*cwd), "resolve", "working folder's path");
      if (!text) return call.responder.reject(std::move(text.error().message));
      call.responder.resolve(posix::resolve(*paths, *text));
    });
    add_command("normalize", [](CommandCall& call) { text_of_path(call, posix::normalize); });
    add_command("join", [](CommandCall& call) {
      auto paths = read_required_arg<std::vector<std::string>>(call, "paths");
      if (!paths) return call.responder.reject(std::move(paths.error().message));
      call.responder.resolve(posix::join(*paths));
    });
    add_command("dirname", [](CommandCall& call) { text_of_path(call, posix::dirname); });
    add_command("extname", [](CommandCall& call) { text_of_path(call, posix::extname); });
    add_command("basename", [](CommandCall& call) {
      auto path = read_required_arg<std::string>(call, "path");
      if (!path) return call.responder.reject(std::move(path.error().message));
      auto ext = read_optional_arg<std::string>(call, "ext");
      if (!ext) return call.responder.reject(std::move(ext.error().message));
      // A missing `ext` is passed on as an empty string.
      call.responder.resolve(posix::basename(*path, ext->value_or("")));
    });
    add_command("is_absolute", [](CommandCall& call) {
      auto path = read_required_arg<std::string>(call, "path");
      if (!path) return call.responder.reject(std::move(path.error().message));
      call.responder.resolve(posix::is_absolute(*path));
    });
  }
  std::string_view name() const override { return "path"; }
};

}  // namespace

// Each call builds a new plugin with all its commands registered by the constructor.
std::unique_ptr<Plugin> make_path_facility() { return std::make_unique<PathFacility>(); }

}  // namespace pane
