/*
 * Replaces the AppImage file with downloaded bytes, either raw or unpacked from a gzip tar. The
 * old file is first renamed into a new folder on the same device. The new file is then created
 * exclusively, filled, synced and only afterwards given its mode. Any failure renames the backup
 * back.
 */
#include "pane/plugins/updater/appimage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/tar_gz.hpp"
#include "base/temp_dir.hpp"
#include "pane/plugins/updater/temp_folders.hpp"

namespace pane::updater {
namespace {

namespace fs = std::filesystem;

base::Error os_error(int number) { return base::Error{base::os_error_text(number)}; }

// Removes the folder, and the backup in it, at the end; unless the backup could not be put back, when
// it is the only copy of the program left (then the folder is released and stays).
base::Result<base::TempDir> same_device_folder(const fs::path& target, dev_t device) {
  // A failure to create a folder ends the search at once. A folder on another device is not
  // returned, and the next candidate is tried.
  for (const auto& folder : temp_folder_candidates(target)) {
    auto made = base::TempDir::create(folder, "pane-appimage-");
    if (!made) return std::unexpected(made.error());
    struct stat details {};
    if (stat(made->path().c_str(), &details) != 0) return std::unexpected(os_error(errno));
    // rename cannot cross devices, so matching st_dev lets the target move in and back out without
    // copying.
    if (details.st_dev == device) return std::move(*made);
  }
  return base::error("temp directory is not on the same mount point as the AppImage");
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried. A short write advances the view and loops.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The new program at `target`, made by `fill` and given `mode` once it is whole, so that a partial file
// is never executable; a failure removes it.
base::Result<void> write_new_file(const fs::path& target, unsigned mode,
                                  const std::function<base::Result<void>(int fd)>& fill) {
  // O_EXCL refuses an existing path and O_NOFOLLOW refuses a symlink. The 0600 mode keeps the
  // partial file private until fchmod.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto result = fill(fd);
  // The first error is kept: fsync and fchmod run only while nothing has failed, and a close error
  // replaces only a success.
  if (result && fsync(fd) != 0) result = std::unexpected(os_error(errno));
  if (result && fchmod(fd, mode) != 0) result = std::unexpected(os_error(errno));
  if (close(fd) != 0 && result) result = std::unexpected(os_error(errno));
  if (!result) unlink(target.c_str());
  return result;
}

base::Result<void> write_bytes(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) return std::unexpected(os_error(errno));
  return {};
}

constexpr bool is_gzip(std::string_view bytes) { return bytes.starts_with("\x1F\x8B\x08"); }

bool has_appimage_extension(const std::string& path) { return fs::path(path).extension() == ".AppImage"; }

base::Result<void> unpack_appimage(std::string_view archive, const fs::path& target) {
  base::TarGzReader reader(archive);
  while (auto entry = reader.next()) {
    // Skips entries that are not regular files or lack ".AppImage". The first match returns its
    // write result, so later entries are never tried.
    if (!entry->regular_file || !has_appimage_extension(entry->path)) continue;
    // Only the permission bits are kept: 0100755 becomes 0755.
    return write_new_file(target, entry->mode & 0777, [&reader](int fd) {
      return reader.read_content([fd](std::string_view chunk) { return write_bytes(fd, chunk); });
    });
  }
  return base::error("binary for the current target not found in the archive");
}

}  // namespace

base::Result<void> replace_appimage(std::string_view bytes, const fs::path& target) {
  struct stat old {};
  if (stat(target.c_str(), &old) != 0) return std::unexpected(os_error(errno));
  auto folder = same_device_folder(target, old.st_dev);
  if (!folder) return std::unexpected(folder.error());
  const fs::path backup = folder->path() / appimage_backup_name;
  if (rename(target.c_str(), backup.c_str()) != 0) return std::unexpected(os_error(errno));

  auto replaced = is_gzip(bytes) ? unpack_appimage(bytes, target)
                                 : write_new_file(target, old.st_mode & 07777,
                                                  [bytes](int fd) { return write_bytes(fd, bytes); });
  // If restoring the backup also fails, the folder is released so the old program's only copy
  // stays. The rename's errno is then reported instead of the write error.
  if (!replaced && rename(backup.c_str(), target.c_str()) != 0) {
    const int failed = errno;
    (void)folder->release();
    return std::unexpected(os_error(failed));
  }
  return replaced;
}

}  // namespace pane::updater
