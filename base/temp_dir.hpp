#pragma once
// A temporary folder with a random name, made exclusively and owner-only (mkdtemp, mode 0700), removed
// with everything in it when the object goes. Any thread; removal touches the disk, so drop one on a
// worker when it may hold much.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace base {

class TempDir {
 public:
  // "{prefix}XXXXXX" in `parent`. Error: the system's text.
  static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);
  // In temp_root().
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder on disk: the path is the caller's from now on.
  [[nodiscard]] std::filesystem::path release();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

// TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temp_root();

}  // namespace base
