#pragma once
// The base folders a desktop program has, by the names pages use ("download", "appData", ...) and by the
// scope variables of the file-system grant ("$DOWNLOAD", "$APPDATA", ...). The application's own folders are
// named after its identifier. Read anew at every call (the environment and "user-dirs.dirs" may change).
// Any thread.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pane {

enum class BaseDirectory {
  app_cache, app_config, app_data, app_local_data, app_log,
  audio, cache, config, data, desktop, document, download, executable, font, home, local_data, log, picture,
  public_share, resource, runtime, temp, template_files, video,
};

// Every base folder, in the order of their page names.
const std::vector<BaseDirectory>& all_base_directories();

// The page name: "appCache", "appConfig", "appData", "appLocalData", "appLog", "audio", "cache", "config",
// "data", "desktop", "document", "download", "executable", "font", "home", "localData", "log", "picture",
// "public", "resource", "runtime", "temp", "template", "video".
std::string_view base_directory_name(BaseDirectory directory);
std::optional<BaseDirectory> base_directory_from_name(std::string_view name);
// A scope variable's name without its '$': the page name in capitals ("DOWNLOAD", "APPLOCALDATA").
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);

// The folder, or nothing when this desktop has none (no home, no runtime folder, no user-dirs entry):
// - home, cache, config, data (= localData), runtime: HOME and the XDG base folders (relative values ignored);
// - audio, desktop, document, download, picture, public, template, video: the XDG user folders
//   ("user-dirs.dirs"); download falls back to "Downloads" in the home folder;
// - font: "fonts" in data; executable: XDG_BIN_HOME, else ".local/bin" in the home folder; temp: TMPDIR,
//   else "/tmp"; resource: the folder of the running executable; log: "logs" in data;
// - appConfig, appData, appLocalData, appCache: the identifier inside config, data, data, cache;
//   appLog: "logs" inside appData.
std::optional<std::filesystem::path> resolve_base_directory(BaseDirectory directory, std::string_view identifier);

}  // namespace pane
