#pragma once
// The file operations behind the file-system commands, on paths that the scope has resolved. Between
// the check and the use a folder on the path could be swapped for a symbolic link that points out of
// the scope, so no operation follows a link again: the path is walked from '/' one folder at a time
// with O_NOFOLLOW, and the last name is used relative to its folder's descriptor (a link in the last
// place is acted on itself, never followed). A link found on the way fails the operation ("Too many
// levels of symbolic links"). Blocking: workers only.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace pane::plugins::fs {

// Errors carry the system's text alone ("No such file or directory (os error 2)"); the command adds
// its name and the path.

// The folder that holds the path's last name, opened without following links, and that name ("." for
// "/").
struct Located {
  base::UniqueFd folder;
  std::string name;
};
base::Result<Located> locate(const std::filesystem::path& resolved);

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::uint32_t mode = 0666;
};
// open(2) on the path with these options; as a file opened by name, never through a link.
base::Result<base::UniqueFd> open_file(const std::filesystem::path& resolved, const OpenOptions& options);

// The page's view of a file's status: isFile, isDirectory, isSymlink, size, mtime/atime/ctime/birthtime
// (milliseconds since the epoch; birthtime null where the file system keeps none), readonly, mode, uid,
// gid, dev, ino, nlink, rdev, blksize, blocks.
nlohmann::json stat_json(const struct statx& status);
// Of the path itself (a link in the last place is not followed; the scope follows it beforehand
// where the command means the target).
base::Result<nlohmann::json> stat_path(const std::filesystem::path& resolved);
base::Result<nlohmann::json> stat_descriptor(int fd);
// False when the path or a folder on it does not exist.
base::Result<bool> path_exists(const std::filesystem::path& resolved);

// Entries in the order the folder gives them: name, isDirectory, isFile, isSymlink.
base::Result<nlohmann::json> read_folder(const std::filesystem::path& resolved);

base::Result<std::string> read_whole(int fd);
base::Result<void> write_all(int fd, std::string_view bytes);

// With `recursive`, missing folders on the way are made too and an existing folder is no error.
base::Result<void> make_folder(const std::filesystem::path& resolved, bool recursive, std::uint32_t mode);
// A file, a link or an empty folder; with `recursive` a folder with everything in it (links inside are
// removed, not followed).
base::Result<void> remove_path(const std::filesystem::path& resolved, bool recursive);
base::Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// The content and permission bits of a regular file, onto a new or truncated file. A copy onto the
// file itself is refused before anything is truncated.
base::Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes as a string of code points 0-255 in UTF-8 (how binary data travels to and from the page), and
// back; nothing when a code point above 255 or ill-formed UTF-8 occurs.
std::string binary_string(std::string_view bytes);
std::optional<std::string> bytes_of_binary_string(std::string_view text);

}  // namespace pane::plugins::fs
