/*
 * Creates a uniquely named folder under the system temporary directory, writes files below it, and
 * removes the whole tree when destroyed.
 */
#include "tests/support/temp_dir.hpp"

#include <fstream>
#include <stdexcept>
#include <stdlib.h>

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrelta-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern afterwards names the folder it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

}  // namespace test_support
