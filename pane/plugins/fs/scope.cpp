/*
 * Decides which file-system paths a plug-in's commands may reach. resolve_path turns a requested
 * path into an absolute one. It applies '..' by text, follows every symbolic link and counts the
 * links so that a loop ends. compile turns each scope pattern into a base folder, taken from a '$'
 * variable or "/", plus a list of per-segment globs and "**" markers. matches compares one
 * resolved path with one pattern, segment by segment. from_lists builds the allowed and denied
 * pattern lists, and admit resolves the request once and tries the denied patterns before the
 * allowed ones, so a matching deny always refuses.
 */
#include "pane/plugins/fs/scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pane/core/base_directories.hpp"

namespace pane::plugins::fs {
namespace {

namespace stdfs = std::filesystem;

// As the kernel's limit on links followed in one lookup.
constexpr int max_links_followed = 40;

// Recursive, with `at` as the next path segment and `index` as the next pattern segment; a "**"
// tries every number of skipped segments from zero to the end. Example: segments [a, b, c] and
// rest ["**", "c"]: skip 0 tries "c" on "a", skip 1 tries it on "b", skip 2 matches "c" and both
// ends are reached.
bool match_segments(const std::vector<std::string>& segments, std::size_t at, const auto& rest, std::size_t index) {
  // The pattern is used up, so it matches only if the path is used up as well; a pattern never
  // matches a deeper path by its prefix alone.
  if (index == rest.size()) return at == segments.size();
  if (rest[index].any_depth) {
    for (std::size_t skip = at; skip <= segments.size(); ++skip)
      if (match_segments(segments, skip, rest, index + 1)) return true;
    return false;
  }
  // A plain segment takes exactly one path segment; compile always gives such segments a glob.
  return at < segments.size() && rest[index].glob->matches(segments[at]) &&
         match_segments(segments, at + 1, rest, index + 1);
}

}  // namespace

// relative_path drops the root; the empty element from a trailing slash and each "." are skipped.
// Example: "/a/./b/" gives [a, b].
std::vector<std::string> path_segments(const stdfs::path& path) {
  std::vector<std::string> segments;
  for (const stdfs::path& part : path.relative_path()) {
    std::string text = part.string();
    if (!text.empty() && text != ".") segments.push_back(std::move(text));
  }
  return segments;
}

std::optional<stdfs::path> resolve_folder_variable(std::string_view name, std::string_view identifier) {
  const auto directory = base_directory_from_variable(name);
  if (!directory) return std::nullopt;
  // Folders whose base_directory_name begins with "app" belong to the application and need its
  // identifier; without one they resolve to nothing.
  const bool own_folder = base_directory_name(*directory).starts_with("app");
  if (own_folder && identifier.empty()) return std::nullopt;
  return resolve_base_directory(*directory, identifier);
}

std::optional<stdfs::path> resolve_path(const stdfs::path& requested, LastLink last) {
  // A NUL byte could not be passed to the system as one path.
  if (requested.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  stdfs::path absolute = requested;
  if (!absolute.is_absolute()) {
    // A relative request is taken from the current folder; if that cannot be read, nothing is
    // resolved.
    stdfs::path current = stdfs::current_path(error);
    if (error) return std::nullopt;
    absolute = current / requested;
  }

  // The requested '..' are resolved first, by text. Then walk segment by segment, following each link
  // where it is (a '..' inside a link's target climbs from where the link points); a segment that
  // does not exist is taken as it stands.
  const stdfs::path normal = absolute.lexically_normal();
  std::vector<std::string> pending = path_segments(normal);
  // The name kept as it stands, after its folder has been resolved.
  std::optional<std::string> kept;
  // Only a path with a last name and no trailing slash can keep that name; "/" alone has none.
  if (last == LastLink::keep && !normal.native().ends_with('/') && !pending.empty()) {
    kept = std::move(pending.back());
    pending.pop_back();
  }
  // Reversed so that back() is always the next segment to walk.
  std::reverse(pending.begin(), pending.end());
  stdfs::path resolved = "/";
  int links_followed = 0;
  while (!pending.empty()) {
    std::string segment = std::move(pending.back());
    pending.pop_back();
    if (segment == "..") {
      // After lexically_normal, a ".." here can only come from a link target; the parent of "/" is
      // "/", so climbing stops at the root.
      resolved = resolved.parent_path();
      continue;
    }
    stdfs::path next = resolved / segment;
    // A segment that is missing or is no link is appended as it stands.
    if (!stdfs::is_symlink(stdfs::symlink_status(next, error))) {
      resolved = std::move(next);
      continue;
    }
    // The count covers the whole walk, so a link that points at itself is refused once the limit
    // is passed.
    if (++links_followed > max_links_followed) return std::nullopt;
    stdfs::path target = stdfs::read_symlink(next, error);
    if (error) return std::nullopt;
    // A relative target continues from the folder that holds the link, because `resolved` does not
    // yet include the link's name.
    if (target.is_absolute()) resolved = "/";
    std::vector<std::string> target_segments = path_segments(target);
    // Pushed in reverse so that the target's first segment comes next, ahead of the rest of the
    // request. Example: "/a/l/x" with l → "../b" walks "/a", then "..", "b", "x", and gives
    // "/b/x".
    pending.insert(pending.end(), target_segments.rbegin(), target_segments.rend());
  }
  // The kept name is appended unresolved, so a link there names the link itself.
  if (kept) resolved /= *kept;
  return resolved;
}

base::Result<PathScope::Pattern> PathScope::compile(std::string_view text, std::string_view identifier) {
  Pattern pattern;
  std::string_view rest = text;
  if (text.starts_with('$')) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(1, slash == std::string_view::npos ? text.size() - 1 : slash - 1);
    // The variable's folder counts as literal text, whatever characters it holds.
    pattern.base = resolve_folder_variable(name, identifier);
    // An unknown variable or a relative folder leaves no base: the pattern still compiles but
    // matches nothing.
    if (pattern.base && !pattern.base->is_absolute()) pattern.base.reset();
    // The rest keeps its leading slash; the split below skips the empty first segment.
    rest = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  } else if (text.starts_with('/')) {
    pattern.base = "/";
  } else {
    return base::error(fmt::format("path scope {} is neither absolute nor based on a folder variable", text));
  }

  std::size_t position = 0;
  while (position < rest.size()) {
    std::size_t end = rest.find('/', position);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(position, end - position);
    // Example: "/a//b/" yields the segments "", "a", "" and "b"; the empty ones are skipped.
    position = end + 1;
    if (segment.empty() || segment == ".") continue;
    // Only a whole "**" segment spans folders; "a**" goes to the glob.
    if (segment == "**") {
      pattern.rest.push_back({.any_depth = true, .glob = std::nullopt});
      continue;
    }
    // A glob that fails to compile fails the whole pattern, and with it from_lists.
    auto glob = base::GlobPattern::compile(segment);
    if (!glob) return std::unexpected(glob.error());
    pattern.rest.push_back({.any_depth = false, .glob = std::move(*glob)});
  }
  return pattern;
}

bool PathScope::matches(const Pattern& pattern, const stdfs::path& resolved) {
  if (!pattern.base) return false;
  // The folder is compared in resolved form too, so a link to it or inside it changes nothing.
  auto base = resolve_path(*pattern.base);
  if (!base) return false;
  const std::vector<std::string> base_segments = path_segments(*base);
  const std::vector<std::string> segments = path_segments(resolved);
  // Whole segments: "Downloads-evil" does not begin with "Downloads".
  if (segments.size() < base_segments.size() ||
      !std::equal(base_segments.begin(), base_segments.end(), segments.begin()))
    return false;
  // The rest of the pattern is matched from the first segment after the base. Example: base [home,
  // u, Downloads] and rest ["**"] match "/home/u/Downloads/f.txt".
  return match_segments(segments, base_segments.size(), pattern.rest, 0);
}

base::Result<PathScope> PathScope::from_lists(const ScopeLists& lists, std::string_view identifier) {
  PathScope scope;
  auto add = [identifier](std::vector<Pattern>& patterns, const std::vector<nlohmann::json>& values) -> base::Result<void> {
    for (const nlohmann::json& value : values) {
      // Each value must be an object with a text "path"; otherwise the error shows the dumped
      // value.
      if (!value.is_object() || !value.contains("path") || !value["path"].is_string())
        return base::error(fmt::format("path scope value {} has no path text", value.dump()));
      auto pattern = compile(value["path"].get<std::string>(), identifier);
      if (!pattern) return std::unexpected(pattern.error());
      patterns.push_back(std::move(*pattern));
    }
    return {};
  };
  // The allowed list is built first; the first failing value in either list fails the whole scope.
  if (auto added = add(scope.allowed_, lists.allowed_values); !added) return std::unexpected(added.error());
  if (auto added = add(scope.denied_, lists.denied_values); !added) return std::unexpected(added.error());
  return scope;
}

// The request is resolved once with `last`. An empty allowed list admits nothing.
std::optional<stdfs::path> PathScope::admit(const stdfs::path& requested, LastLink last) const {
  auto resolved = resolve_path(requested, last);
  if (!resolved) return std::nullopt;
  for (const Pattern& pattern : denied_)
    if (matches(pattern, *resolved)) return std::nullopt;
  for (const Pattern& pattern : allowed_)
    if (matches(pattern, *resolved)) return resolved;
  return std::nullopt;
}

}  // namespace pane::plugins::fs
