#pragma once
// Reading a gzip-compressed tar archive held in memory, entry by entry: POSIX ustar and pax headers and
// GNU long names, decompressed as it is read (GIO's zlib decompressor).
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/gref.hpp"

namespace base {

struct TarEntry {
  std::string path;
  bool regular_file = false;  // a plain file with content of its own (not a link, folder, device or sparse file)
  unsigned mode = 0;          // permission bits, 07777 at most
  std::uint64_t size = 0;
};

class TarGzReader {
 public:
  // `bytes` must outlive the reader; nothing is copied.
  explicit TarGzReader(std::string_view bytes);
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
  // Decompresses until `count` bytes wait unread, or the stream ends; false when fewer wait.
  bool fill(std::size_t count);
  std::size_t available() const { return window_.size() - window_at_; }
  // Up to `count` of the waiting bytes, consumed; valid until the next fill.
  std::string_view take(std::size_t count);
  // The `count` bytes of a long name or extended header and their padding; nothing when they are more
  // than `limit` (they are skipped) or the archive ends first (error() says so).
  std::optional<std::string> read_data(std::uint64_t count, std::size_t limit);
  bool skip(std::uint64_t count);
  void fail(std::string text);

  std::string_view compressed_;
  std::size_t compressed_at_ = 0;
  GRef<GConverter> decompressor_;
  bool stream_ended_ = false;
  std::string window_;
  std::size_t window_at_ = 0;
  std::uint64_t content_left_ = 0;  // of the entry that next() returned last
  std::uint64_t padding_left_ = 0;  // after that content, up to the next 512-byte block
  bool at_end_ = false;
  std::optional<std::string> error_;
};

}  // namespace base
