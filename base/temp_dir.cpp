/*
 * Owns a newly made temporary folder: create builds the name pattern and mkdtemp makes the folder,
 * and the object deletes the whole tree on destruction or move-assignment unless release() has
 * handed the path out. An empty path marks an object that owns nothing.
 */
#include "base/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace base {

std::filesystem::path temp_root() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so on success pattern already holds the new
  // folder's path; on failure errno gives the system's text.
  if (!::mkdtemp(pattern.data())) return error(os_error_text(errno));
  return TempDir(std::filesystem::path(std::move(pattern)));
}

Result<TempDir> TempDir::create(std::string_view prefix) { return create(temp_root(), prefix); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

std::filesystem::path TempDir::release() { return std::exchange(path_, {}); }

void TempDir::remove() {
  if (path_.empty()) return;
  // remove_all does not follow symbolic links, so nothing outside the folder goes with it.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace base
