/*
 * Implements the header's text-only path operations. normalize splits on '/', drops empty and "."
 * names and folds ".." against the name before it. join and resolve each build one string and pass
 * it to normalize. dirname and basename share without_trailing_slashes, so "a/b/" is handled as
 * "a/b", and extname is built on basename.
 */
#include "base/posix_path.hpp"

#include <vector>

namespace base::posix_path {

namespace {

// Stops at one character, so "///" becomes "/" rather than empty and the root survives as a path
// of its own.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool folder = path.back() == '/';
  std::vector<std::string_view> names;
  std::size_t at = 0;
  // The condition is at <= size so that the name after the last '/' is still read, including the
  // empty one after a trailing slash; at passes size only once that last name is taken.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const auto name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      names.push_back(name);
    } else if (!names.empty() && names.back() != "..") {
      names.pop_back();
    } else if (!absolute) {
      names.push_back(name);
    }
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += '/';
    result += names[i];
  }
  if (result.empty()) result = ".";
  if (folder && result != "/") result += '/';
  return result;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
    if (part->empty()) continue;
    // Parts are taken from the last one backward and put in front, and the loop stops right after
    // the first absolute part, so ("a", "/b", "c") gives "/b/c" and "a" is never looked at.
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    absolute = is_absolute(*part);
  }
  if (!absolute) resolved = std::string(cwd) + "/" + resolved;
  // A working folder that is not absolute cannot happen; the root is the safe start then.
  if (!is_absolute(resolved)) resolved.insert(0, "/");
  std::string result = normalize(resolved);
  // normalize keeps a trailing slash from its input, but a resolved path never carries one.
  return std::string(without_trailing_slashes(result));
}

std::string dirname(std::string_view path) {
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto folder = without_trailing_slashes(path.substr(0, slash + 1));
  // "/" alone, or a run of slashes that is all there is before the name.
  if (folder.find_first_not_of('/') == std::string_view::npos) return "/";
  return std::string(folder);
}

std::string basename(std::string_view path, std::string_view suffix) {
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  const auto name = basename(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace base::posix_path
