#pragma once
// The file-system plug-in's path scope: which paths its commands may touch. Patterns begin with a
// base-directory variable ("$DOWNLOAD/**") or are absolute; in the rest '*', '?' and sets match within
// one path segment and a "**" segment matches any number of segments. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/glob.hpp"
#include "pane/core/acl.hpp"

namespace pane::plugins::fs {

// The folder a base-directory variable (without '$', e.g. "DOWNLOAD") stands for, or nothing; the
// application's own folders ("APPDATA", ...) need the application's identifier. For DOWNLOAD:
// the XDG download folder, else "Downloads" in the home folder.
std::optional<std::filesystem::path> resolve_folder_variable(std::string_view name, std::string_view identifier = {});

// The names of an absolute path's segments, without the empty ones and ".".
std::vector<std::string> path_segments(const std::filesystem::path& path);

// Whether a link in the last place of a path is followed (what most commands do) or kept (what lstat,
// remove and rename act on: the link itself).
enum class LastLink { follow, keep };

// The path made absolute (from the current folder), '.' and '..' resolved by text, then every symbolic
// link on it followed, dangling ones included; with LastLink::keep a link in the last place stays (a
// path that ends in '/' names a folder and always follows). Callers must use this path, not the
// requested one. Nothing for a path with a NUL byte or a loop of links.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& requested,
                                                  LastLink last = LastLink::follow);

class PathScope {
 public:
  // From the plug-in's scope lists; each value is an object {"path": pattern}. The variables are
  // resolved here; a pattern whose variable has no folder admits nothing.
  static base::Result<PathScope> from_lists(const ScopeLists& lists, std::string_view identifier = {});

  // The resolved path, which the command must use in place of the requested one, when an allowed
  // pattern matches it and no denied pattern does.
  std::optional<std::filesystem::path> admit(const std::filesystem::path& requested,
                                             LastLink last = LastLink::follow) const;

 private:
  struct Segment {
    bool any_depth = false;  // "**"
    std::optional<base::GlobPattern> glob;
  };
  struct Pattern {
    std::optional<std::filesystem::path> base;  // the variable's folder, or "/"; nothing: matches nothing
    std::vector<Segment> rest;
  };
  static base::Result<Pattern> compile(std::string_view text, std::string_view identifier);
  static bool matches(const Pattern& pattern, const std::filesystem::path& resolved);

  std::vector<Pattern> allowed_;
  std::vector<Pattern> denied_;
};

}  // namespace pane::plugins::fs
