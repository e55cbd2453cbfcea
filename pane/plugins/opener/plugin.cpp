// The opener plug-in: links, files of the download folder and the file manager, for pages.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/gref.hpp"
#include "pane/core/config.hpp"
#include "pane/core/runtime.hpp"
#include "pane/core/session_bus.hpp"
#include "pane/plugins/fs/scope.hpp"
#include "pane/plugins/opener/launcher.hpp"
#include "pane/plugins/opener/open_url.hpp"
#include "pane/plugins/opener/permissions.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

namespace stdfs = std::filesystem;

// The file manager's own interface; when nothing answers it, the folder opens in the default handler.
constexpr std::chrono::milliseconds FILE_MANAGER_TIMEOUT{10000};

// The item to reveal: absolute, with its file manager URI and the folder it is in.
struct RevealedItem {
  // The item's file URI, as ShowItems takes it.
  std::string uri;
  // The parent folder, opened in the default handler when the file manager does not answer.
  std::string folder;
};

// Example: "docs/" becomes "<current folder>/docs", because the empty last name is dropped; "/"
// has no relative path and stays as it is.
base::Result<RevealedItem> find_item(const std::string& requested) {
  std::error_code error;
  stdfs::path path = stdfs::absolute(requested, error).lexically_normal();
  if (error) return base::error(base::os_error_text(error.value()));
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "dir/" is "dir"
  struct stat status{};
  // lstat checks the item itself, so a dangling link can still be revealed; a missing item gives
  // the system's error text.
  if (::lstat(path.c_str(), &status) != 0) return base::error(base::os_error_text(errno));
  base::GErrorPtr uri_error;
  base::GCharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, uri_error.out()));
  if (!uri) return base::error(base::error_message(uri_error, "not a file name"));
  return RevealedItem{uri.get(), path.parent_path().string()};
}

// Opens the folder through run_blocking; the result answers the page with null or with "{command}
// {path}: {reason}".
void open_folder_instead(Responder responder, ApplicationHandle app, std::string command, std::string requested,
                         std::string folder) {
  run_blocking(
      app,
      [folder = std::move(folder)] { return open_in_default_handler(folder); },
      [responder, command = std::move(command), requested = std::move(requested)](base::Result<void> opened) mutable {
        if (!opened) return responder.reject(fmt::format("{} {}: {}", command, requested, opened.error().message));
        responder.resolve(nullptr);
      });
}

// find_item runs blocking, then ShowItems is called with one URI and an empty startup id. Any bus
// failure, including no file manager on the bus, falls back to opening the folder.
void reveal_item(CommandCall& call) {
  auto requested = read_required_arg<std::string>(call, "path");
  if (!requested) return call.responder.reject(std::move(requested.error().message));
  run_blocking(
      call.app, [requested = *requested] { return find_item(requested); },
      [responder = call.responder, app = call.app, command = call.command,
       requested = *requested](base::Result<RevealedItem> item) mutable {
        if (!item) return responder.reject(fmt::format("{} {}: {}", command, requested, item.error().message));
        // "^as" takes a NULL-terminated array of C strings.
        const char* uris[] = {item->uri.c_str(), nullptr};
        BusMethodCall show{.destination = "org.freedesktop.FileManager1",
                           .object_path = "/org/freedesktop/FileManager1",
                           .interface_name = "org.freedesktop.FileManager1",
                           .method = "ShowItems",
                           .parameters = base::GRef<GVariant>::sink(g_variant_new("(^ass)", uris, "")),
                           .timeout = FILE_MANAGER_TIMEOUT};
        call_on_session_bus(std::move(show), [responder, app, command, requested,
                                              folder = item->folder](BusReply reply) mutable {
          // The reply's content is not used; only success counts.
          if (reply) return responder.resolve(nullptr);
          open_folder_instead(std::move(responder), std::move(app), std::move(command), std::move(requested),
                              std::move(folder));
        });
      });
}

// A file of the download folder (the file-system scope: a page must not have the desktop open, and so
// perhaps run, any file it names); the file as the scope resolved it is what opens.
void open_path(CommandCall& call) {
  auto requested = read_required_arg<std::string>(call, "path");
  if (!requested) return call.responder.reject(std::move(requested.error().message));
  auto with = read_optional_arg<std::string>(call, "with");
  if (!with) return call.responder.reject(std::move(with.error().message));
  // The program is checked before the path scope is consulted.
  if (*with && !is_address_opener(**with))
    return call.responder.reject(fmt::format("{}: not allowed to open with {}", call.command, **with));
  // The file-system plug-in's scope is copied into the closure, since the check runs as a blocking
  // task.
  const ScopeLists* lists = call.app.global_scope("fs");
  call.answer_blocking([command = call.command, requested = std::move(*requested), with = std::move(*with),
                        lists = lists ? std::optional<ScopeLists>(*lists) : std::nullopt,
                        identifier = call.app.config().identifier]() -> CommandResult {
    std::optional<stdfs::path> admitted;
    if (lists)
      if (auto scope = fs::PathScope::from_lists(*lists, identifier)) admitted = scope->admit(requested);
    if (!admitted) return std::unexpected(CommandError{fmt::format("{}: not allowed to open path {}", command, requested)});
    struct stat status{};
    // stat follows links, so the admitted path must lead to an existing file; otherwise the errno
    // text is reported with the requested path.
    if (::stat(admitted->c_str(), &status) != 0)
      return std::unexpected(CommandError{fmt::format("{} {}: {}", command, requested, base::os_error_text(errno))});
    // The path as the scope resolved it is opened, not the requested text.
    auto opened = with ? open_with_program(*with, admitted->string()) : open_in_default_handler(admitted->string());
    if (!opened) return std::unexpected(CommandError{fmt::format("{} {}: {}", command, requested, opened.error().message)});
    return nlohmann::json(nullptr);
  });
}

class OpenerPlugin final : public Plugin {
 public:
  OpenerPlugin() {
    // Shared with the shell's open; the address is read from "url".
    add_command("open_url", [](CommandCall& call) { opener::open_url_for_page(call, "url"); });
    add_command("open_path", open_path);
    add_command("reveal_item_in_dir", reveal_item);
  }
  std::string_view name() const override { return opener::PLUGIN_NAME; }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace pane::plugins
