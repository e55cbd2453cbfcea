#include "base/tar_gz.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace base {
namespace {

std::string archive_text(::archive* archive, std::string_view otherwise) {
  const char* text = archive_error_string(archive);
  return text && *text ? std::string(text) : std::string(otherwise);
}

}  // namespace

TarGzReader::TarGzReader(std::string_view bytes) : archive_(archive_read_new()) {
  if (!archive_) {
    error_ = "cannot allocate an archive reader";
    return;
  }
  archive_read_support_filter_gzip(archive_);
  archive_read_support_format_tar(archive_);
  if (archive_read_open_memory(archive_, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    error_ = archive_text(archive_, "not a gzip-compressed tar archive");
    archive_read_free(archive_);
    archive_ = nullptr;
  }
}

TarGzReader::~TarGzReader() {
  if (archive_) archive_read_free(archive_);
}

std::optional<TarEntry> TarGzReader::next() {
  while (archive_) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (status == ARCHIVE_FATAL) {
      error_ = archive_text(archive_, "the archive cannot be read");
      archive_read_free(archive_);
      archive_ = nullptr;
      return std::nullopt;
    }
    if (status < ARCHIVE_WARN) continue;  // this entry is unreadable; the next may not be
    const char* path = archive_entry_pathname(entry);
    if (!path) continue;
    TarEntry found;
    found.path = path;
    found.regular_file = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
    found.mode = static_cast<unsigned>(archive_entry_perm(entry)) & 07777;
    found.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    return found;
  }
  return std::nullopt;
}

Result<void> TarGzReader::read_content(const std::function<Result<void>(std::string_view)>& sink) {
  if (!archive_) return base::error(error_.value_or("the archive is not open"));
  static const std::string zeros(64 * 1024, '\0');
  la_int64_t position = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(archive_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return base::error(archive_text(archive_, "the archive entry cannot be read"));
    // A sparse entry skips its holes, which read as zeros.
    for (; position < offset; position += static_cast<la_int64_t>(zeros.size()))
      if (auto taken = sink(std::string_view(zeros).substr(0, static_cast<std::size_t>(
                                std::min<la_int64_t>(offset - position, static_cast<la_int64_t>(zeros.size())))));
          !taken)
        return taken;
    position = offset + static_cast<la_int64_t>(size);
    if (auto taken = sink(std::string_view(static_cast<const char*>(block), size)); !taken) return taken;
  }
}

}  // namespace base
