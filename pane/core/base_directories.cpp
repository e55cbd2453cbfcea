/*
 * Maps each base folder to its page name and scope variable through one table, and resolves a
 * folder to a path on request. The name lookups scan the table and return the first match.
 * Resolving reads environment variables, the home folder and the XDG user folders through base
 * helpers on every call, with nothing cached. The application's own folders join the given
 * identifier onto the general cache, config or data folder.
 */
#include "pane/core/base_directories.hpp"

#include <array>
#include <cstdlib>
#include <string>

#include "base/xdg_user_dirs.hpp"

namespace pane {
namespace {

namespace fs = std::filesystem;

// One table row: the enumerator, its page name and its scope variable.
struct Named {
  BaseDirectory directory;
  std::string_view name;
  std::string_view variable;
};

// Every enumerator has one row, and the array size has to match the row count;
// all_base_directories follows this row order.
constexpr std::array<Named, 24> NAMES = {{
    {BaseDirectory::app_cache, "appCache", "APPCACHE"},
    {BaseDirectory::app_config, "appConfig", "APPCONFIG"},
    {BaseDirectory::app_data, "appData", "APPDATA"},
    {BaseDirectory::app_local_data, "appLocalData", "APPLOCALDATA"},
    {BaseDirectory::app_log, "appLog", "APPLOG"},
    {BaseDirectory::audio, "audio", "AUDIO"},
    {BaseDirectory::cache, "cache", "CACHE"},
    {BaseDirectory::config, "config", "CONFIG"},
    {BaseDirectory::data, "data", "DATA"},
    {BaseDirectory::desktop, "desktop", "DESKTOP"},
    {BaseDirectory::document, "document", "DOCUMENT"},
    {BaseDirectory::download, "download", "DOWNLOAD"},
    {BaseDirectory::executable, "executable", "EXE"},
    {BaseDirectory::font, "font", "FONT"},
    {BaseDirectory::home, "home", "HOME"},
    {BaseDirectory::local_data, "localData", "LOCALDATA"},
    {BaseDirectory::log, "log", "LOG"},
    {BaseDirectory::picture, "picture", "PICTURE"},
    {BaseDirectory::public_share, "public", "PUBLIC"},
    {BaseDirectory::resource, "resource", "RESOURCE"},
    {BaseDirectory::runtime, "runtime", "RUNTIME"},
    {BaseDirectory::temp, "temp", "TEMP"},
    {BaseDirectory::template_files, "template", "TEMPLATE"},
    {BaseDirectory::video, "video", "VIDEO"},
}};

// An XDG base folder: the variable when it holds an absolute path, else the fallback below the home folder.
std::optional<fs::path> xdg_folder(const char* variable, const char* below_home) {
  // Only an absolute value is used. An unset, empty or relative variable falls through to the home
  // fallback, and with no home folder the result is nothing. Example: XDG_CACHE_HOME='cache' is
  // ignored, and the result is the home folder plus '.cache'.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  if (auto home = base::home_dir()) return *home / below_home;
  return std::nullopt;
}

// Passes a missing folder through unchanged, so nested joins, as for appLog, also stay nothing.
std::optional<fs::path> inside(std::optional<fs::path> folder, std::string_view name) {
  if (!folder) return std::nullopt;
  return *folder / name;
}

std::optional<fs::path> executable_folder() {
  std::error_code error;
  // Resolves the /proc/self/exe link to the real program path; if that fails, the resource folder
  // is nothing.
  auto executable = fs::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path();
}

}  // namespace

const std::vector<BaseDirectory>& all_base_directories() {
  // Built once on the first call from the table rows, in table order, and then shared.
  static const std::vector<BaseDirectory> all = [] {
    std::vector<BaseDirectory> directories;
    for (const auto& named : NAMES) directories.push_back(named.directory);
    return directories;
  }();
  return all;
}

// Returns an empty view for a value that has no row.
std::string_view base_directory_name(BaseDirectory directory) {
  for (const auto& named : NAMES)
    if (named.directory == directory) return named.name;
  return {};
}

std::optional<BaseDirectory> base_directory_from_name(std::string_view name) {
  for (const auto& named : NAMES)
    if (named.name == name) return named.directory;
  return std::nullopt;
}

// Matching is exact and case-sensitive. Only the executable row has a variable ('EXE') that is not
// its page name in capitals.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  for (const auto& named : NAMES)
    if (named.variable == variable) return named.directory;
  return std::nullopt;
}

std::optional<fs::path> resolve_base_directory(BaseDirectory directory, std::string_view identifier) {
  const std::string id(identifier);
  switch (directory) {
    case BaseDirectory::home: return base::home_dir();
    case BaseDirectory::cache: return xdg_folder("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::config: return xdg_folder("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::data:
    // data and localData resolve to the same folder, and so do appData and appLocalData below.
    case BaseDirectory::local_data: return base::data_home();
    case BaseDirectory::runtime:
      // The runtime folder has no home fallback: without an absolute XDG_RUNTIME_DIR there is
      // none.
      if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') return fs::path(value);
      return std::nullopt;
    case BaseDirectory::audio: return base::user_dir("MUSIC");
    case BaseDirectory::desktop: return base::user_dir("DESKTOP");
    case BaseDirectory::document: return base::user_dir("DOCUMENTS");
    case BaseDirectory::download:
      if (auto folder = base::user_dir("DOWNLOAD")) return folder;
      // Without a user-dirs entry, the folder that the desktop creates by default (never the whole home).
      return inside(base::home_dir(), "Downloads");
    case BaseDirectory::picture: return base::user_dir("PICTURES");
    case BaseDirectory::public_share: return base::user_dir("PUBLICSHARE");
    case BaseDirectory::template_files: return base::user_dir("TEMPLATES");
    case BaseDirectory::video: return base::user_dir("VIDEOS");
    case BaseDirectory::font: return inside(base::data_home(), "fonts");
    case BaseDirectory::executable: return xdg_folder("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::temp:
      if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/') return fs::path(value);
      // temp is never nothing: a missing or relative TMPDIR gives /tmp.
      return fs::path("/tmp");
    // The folder that holds the resolved running executable.
    case BaseDirectory::resource: return executable_folder();
    case BaseDirectory::log: return inside(base::data_home(), "logs");
    // Example: with the identifier 'my-app', XDG_CONFIG_HOME unset and the home folder '/home/u',
    // the result is '/home/u/.config/my-app'.
    case BaseDirectory::app_config: return inside(xdg_folder("XDG_CONFIG_HOME", ".config"), id);
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: return inside(base::data_home(), id);
    case BaseDirectory::app_cache: return inside(xdg_folder("XDG_CACHE_HOME", ".cache"), id);
    // Two joins: the identifier inside data, then 'logs' inside that.
    case BaseDirectory::app_log: return inside(inside(base::data_home(), id), "logs");
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return std::nullopt;
}

}  // namespace pane
