#include "base/tar_gz.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace base {
namespace {

constexpr std::size_t BLOCK = 512;
// How much one decompression step adds at most, and the largest piece handed to a sink.
constexpr std::size_t STEP = 64 * 1024;
// A long name or an extended header beyond this is not read: the entry it describes is skipped.
constexpr std::size_t META_LIMIT = 1024 * 1024;

constexpr std::string_view GZIP_MAGIC = "\x1F\x8B";

std::string_view field(std::string_view header, std::size_t offset, std::size_t length) {
  const auto value = header.substr(offset, length);
  return value.substr(0, std::min(value.find('\0'), value.size()));
}

// A numeric header field: octal digits between blanks and NULs, or base-256 (GNU) when the first byte
// has its high bit set.
std::optional<std::uint64_t> number(std::string_view header, std::size_t offset, std::size_t length) {
  const auto raw = header.substr(offset, length);
  std::uint64_t value = 0;
  if (static_cast<unsigned char>(raw[0]) & 0x80) {
    if (static_cast<unsigned char>(raw[0]) != 0x80) return std::nullopt;  // negative, or too large
    for (const char c : raw.substr(1)) {
      if (value >> 56) return std::nullopt;
      value = value << 8 | static_cast<unsigned char>(c);
    }
    return value;
  }
  auto digits = raw;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\0')) digits.remove_prefix(1);
  digits = digits.substr(0, std::min(digits.find_first_of(std::string_view(" \0", 2)), digits.size()));
  if (digits.empty()) return 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool checksum_matches(std::string_view header) {
  const auto stored = number(header, 148, 8);
  if (!stored) return false;
  // Old archivers summed signed bytes; both sums count the checksum field as blanks.
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

std::uint64_t padding_after(std::uint64_t size) { return (BLOCK - size % BLOCK) % BLOCK; }

// What a pax extended header says about the entry after it.
struct Extended {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
  bool readable = true;
};

void read_records(std::string_view records, Extended& extended) {
  while (!records.empty()) {
    // "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
    std::size_t length = 0;
    const auto space = records.find(' ');
    const auto [end, error] =
        std::from_chars(records.data(), records.data() + std::min(space, records.size()), length);
    if (space == std::string_view::npos || error != std::errc{} || end != records.data() + space ||
        length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      extended.readable = false;
      return;
    }
    const auto record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) {
      extended.readable = false;
      return;
    }
    const auto key = record.substr(0, equals);
    const auto value = record.substr(equals + 1);
    if (key == "path") {
      extended.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      const auto [size_end, size_error] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (size_error != std::errc{} || size_end != value.data() + value.size()) extended.readable = false;
      extended.size = size;
    } else if (key.starts_with("GNU.sparse.")) {
      extended.sparse = true;
    }
  }
}

}  // namespace

TarGzReader::TarGzReader(std::string_view bytes)
    : compressed_(bytes),
      decompressor_(GRef<GConverter>::adopt(G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP)))) {}

// The first error is the one that stays.
void TarGzReader::fail(std::string text) {
  if (!error_) error_ = std::move(text);
  at_end_ = true;
}

bool TarGzReader::fill(std::size_t count) {
  while (available() < count && !stream_ended_ && !error_) {
    // Consumed bytes go once they are the larger part of the window.
    if (window_at_ > window_.size() / 2) {
      window_.erase(0, window_at_);
      window_at_ = 0;
    }
    const std::size_t had = window_.size();
    window_.resize(had + STEP);
    const auto input = compressed_.substr(compressed_at_);
    gsize read = 0;
    gsize written = 0;
    GErrorPtr error;
    const auto result = g_converter_convert(decompressor_.get(), input.data(), input.size(), window_.data() + had, STEP,
                                            G_CONVERTER_INPUT_AT_END, &read, &written, error.out());
    window_.resize(had + written);
    compressed_at_ += read;
    if (result == G_CONVERTER_ERROR || (result != G_CONVERTER_FINISHED && read == 0 && written == 0)) {
      fail(std::string("the archive cannot be read: ") + error_message(error, "the compressed data ends early"));
      break;
    }
    if (result == G_CONVERTER_FINISHED) {
      // Concatenated gzip members make one stream.
      if (compressed_.substr(compressed_at_).starts_with(GZIP_MAGIC))
        g_converter_reset(decompressor_.get());
      else
        stream_ended_ = true;
    }
  }
  return available() >= count;
}

std::string_view TarGzReader::take(std::size_t count) {
  const auto taken = std::string_view(window_).substr(window_at_, std::min(count, available()));
  window_at_ += taken.size();
  return taken;
}

bool TarGzReader::skip(std::uint64_t count) {
  while (count > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, STEP));
    fill(wanted);
    const auto taken = take(wanted);
    if (taken.empty()) {
      fail("truncated tar archive");
      return false;
    }
    count -= taken.size();
  }
  return true;
}

std::optional<std::string> TarGzReader::read_data(std::uint64_t count, std::size_t limit) {
  if (count > limit) {
    if (skip(count)) skip(padding_after(count));
    return std::nullopt;
  }
  if (!fill(static_cast<std::size_t>(count))) {
    fail("truncated tar archive");
    return std::nullopt;
  }
  std::string data(take(static_cast<std::size_t>(count)));
  skip(padding_after(count));
  return data;
}

std::optional<TarEntry> TarGzReader::next() {
  if (at_end_ || !skip(content_left_) || !skip(padding_left_)) return std::nullopt;
  content_left_ = padding_left_ = 0;
  std::optional<std::string> long_name;
  Extended extended;
  while (!at_end_) {
    if (!fill(BLOCK)) {
      // Ending on a block boundary without the end marker is tolerated, as tar itself does.
      if (available() != 0 || error_) fail("truncated tar archive");
      at_end_ = true;
      return std::nullopt;
    }
    const std::string header(take(BLOCK));
    if (header.find_first_not_of('\0') == std::string::npos) {
      at_end_ = true;
      return std::nullopt;
    }
    const auto stored_size = number(header, 124, 12);
    if (!checksum_matches(header) || !stored_size) {
      fail("damaged tar archive: a header does not check out");
      return std::nullopt;
    }
    const char type = header[156];
    if (type == 'L' || type == 'x') {
      auto data = read_data(*stored_size, META_LIMIT);
      if (at_end_) return std::nullopt;
      if (!data) {
        extended.readable = false;
      } else if (type == 'L') {
        long_name = std::string(field(*data, 0, data->size()));
      } else {
        read_records(*data, extended);
      }
      continue;
    }
    if (type == 'K' || type == 'g') {  // a long link target, global defaults: nothing we use
      if (!skip(*stored_size + padding_after(*stored_size))) return std::nullopt;
      continue;
    }

    TarEntry entry;
    entry.size = extended.size.value_or(*stored_size);
    const bool posix = field(header, 257, 6) == "ustar" && header.substr(263, 2) == "00";
    const auto prefix = posix ? field(header, 345, 155) : std::string_view{};
    entry.path = extended.path.value_or(long_name.value_or(
        (prefix.empty() ? "" : std::string(prefix) + "/") + std::string(field(header, 0, 100))));
    entry.mode = static_cast<unsigned>(number(header, 100, 8).value_or(0) & 07777);
    // A sparse entry (GNU 'S', or pax's GNU.sparse records) stores only its data blocks: never a plain file
    // here; nor is an old-style entry whose name ends in a slash, a folder.
    entry.regular_file =
        (type == '0' || type == '\0' || type == '7') && !extended.sparse && !entry.path.ends_with('/');
    content_left_ = entry.size;
    padding_left_ = padding_after(entry.size);
    if (!extended.readable || entry.path.empty()) {
      if (!skip(content_left_) || !skip(padding_left_)) return std::nullopt;
      content_left_ = padding_left_ = 0;
      long_name.reset();
      extended = {};
      continue;
    }
    return entry;
  }
  return std::nullopt;
}

Result<void> TarGzReader::read_content(const std::function<Result<void>(std::string_view)>& sink) {
  if (error_) return base::error(*error_);
  while (content_left_ > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, STEP));
    fill(wanted);
    const auto chunk = take(wanted);
    if (chunk.empty()) {
      fail("truncated tar archive");
      return base::error(*error_);
    }
    content_left_ -= chunk.size();
    if (auto taken = sink(chunk); !taken) return taken;
  }
  return {};
}

}  // namespace base
