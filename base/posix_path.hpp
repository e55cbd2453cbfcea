#pragma once
// POSIX path texts, taken apart and put together without looking at the file system: '/' is the only
// separator, "." and ".." are resolved as text, and a trailing '/' means a folder. Bytes other than '/'
// and '.' are carried through unchanged, so UTF-8 stays UTF-8. Any thread.
#include <span>
#include <string>
#include <string_view>

namespace base::posix_path {

bool is_absolute(std::string_view path);

// Resolves "." and "..", and collapses repeated slashes. ".." above the root stays at the root; above a
// relative start it is kept. A trailing slash stays; an empty result is ".".
//   "a//b/./c/.." -> "a/b", "/../a/" -> "/a/", "a/../.." -> "..", "" -> "."
std::string normalize(std::string_view path);

// The non-empty parts joined with '/', then normalised; "." when every part is empty.
std::string join(std::span<const std::string> parts);

// An absolute path: the parts from the last absolute one on (the working folder `cwd` in front when
// none is absolute), normalised, without a trailing slash.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);

// The folder part: everything before the last name, trailing slashes ignored.
//   "/a/b/" -> "/a", "/a" -> "/", "a" -> ".", "/" -> "/", "" -> "."
std::string dirname(std::string_view path);

// The last name, trailing slashes ignored, less `suffix` when the name ends in it and is longer.
//   "/a/b.txt/" -> "b.txt", ("b.txt", ".txt") -> "b", "/" -> "", "" -> ""
std::string basename(std::string_view path, std::string_view suffix = {});

// What follows the last dot of the last name, without the dot; empty when the name has no dot after
// its first character.   "a/b.tar.gz" -> "gz", ".profile" -> "", "a." -> ""
std::string extname(std::string_view path);

}  // namespace base::posix_path
