#pragma once
// Reading a gzip-compressed tar archive held in memory, entry by entry (libarchive).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct archive;

namespace base {

struct TarEntry {
  std::string path;
  bool regular_file = false;  // a plain file with content of its own (not a link, folder or device)
  unsigned mode = 0;          // permission bits, 07777 at most
  std::uint64_t size = 0;
};

class TarGzReader {
 public:
  // `bytes` must outlive the reader; nothing is copied.
  explicit TarGzReader(std::string_view bytes);
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // The next entry. Entries whose header or path cannot be read are skipped; nothing at the end, or when
  // the archive cannot be read any further (see error()).
  std::optional<TarEntry> next();
  // The content of the entry that next() returned last, handed to `sink` chunk by chunk. Errors: the
  // archive's text, or the sink's error as it gave it.
  Result<void> read_content(const std::function<Result<void>(std::string_view)>& sink);
  // Why reading stopped before the end, when it did.
  const std::optional<std::string>& error() const { return error_; }

 private:
  ::archive* archive_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace base
