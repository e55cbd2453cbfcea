#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "pane/core/channels.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {
namespace {

// The file's bytes behind one channel piece of text: a multiple of three, so that every piece but the
// last encodes without padding and the pieces join into the Base64 of the whole file.
constexpr std::size_t PIECE_BYTES = pane::ChannelStore::PIECE_SIZE / 4 * 3;
static_assert(PIECE_BYTES % 3 == 0);
// The longest string the page's script engine holds: a file whose text is longer cannot reach it.
constexpr std::size_t LONGEST_TEXT = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view CHANGED = "the file changed while it was read";

std::string reason_for(std::string_view path, std::string_view reason) { return fmt::format("read {}: {}", path, reason); }

// Reads what is left of the file and encodes it piece by piece straight into the text, reserved at its
// final length for the size the file claims: the file's bytes are never held whole beside their Base64.
base::Result<std::string> read_rest_as_base64(int fd, std::size_t claimed_size) {
  std::string text;
  if (claimed_size > 0) text.reserve(base::base64_encoded_length(claimed_size));
  const auto piece = std::make_unique_for_overwrite<char[]>(PIECE_BYTES);
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = ::read(fd, piece.get() + held, PIECE_BYTES - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::error(base::os_error_text(errno));
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
    if (held == PIECE_BYTES) {
      if (text.size() + base::base64_encoded_length(held) > LONGEST_TEXT) return base::error(base::os_error_text(ENOMEM));
      base::base64_encode_append(text, {piece.get(), held});
      held = 0;
    }
  }
  if (text.size() + base::base64_encoded_length(held) > LONGEST_TEXT) return base::error(base::os_error_text(ENOMEM));
  base::base64_encode_append(text, {piece.get(), held});
  return text;
}

// A regular file larger than one piece: each piece is read and encoded when the page fetches it, so the
// whole text is never held. What was opened must stay as it was: a piece that comes short, or a size,
// modification time or file that differs from the one at open, rejects the page's call.
class FilePieces final : public pane::PieceSource {
 public:
  FilePieces(std::string path, base::UniqueFd fd, const struct stat& opened)
      : path_(std::move(path)), fd_(std::move(fd)), opened_(opened), size_(static_cast<std::size_t>(opened.st_size)) {}

  std::size_t pieces() const override { return (size_ + PIECE_BYTES - 1) / PIECE_BYTES; }

  std::expected<std::string, pane::CommandError> piece(std::size_t index) override {
    const auto refused = [this](std::string_view reason) {
      return std::unexpected(pane::CommandError{reason_for(path_, reason)});
    };
    if (index >= pieces()) return refused(fmt::format("no piece {} of {}", index, pieces()));
    try {
      const std::size_t offset = index * PIECE_BYTES;
      const std::size_t length = std::min(PIECE_BYTES, size_ - offset);
      const auto bytes = std::make_unique_for_overwrite<char[]>(length);
      std::size_t held = 0;
      while (held < length) {
        const ssize_t got = ::pread(fd_.get(), bytes.get() + held, length - held, static_cast<off_t>(offset + held));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refused(base::os_error_text(errno));
        if (got == 0) return refused(CHANGED);  // it shrank
        held += static_cast<std::size_t>(got);
      }
      if (!unchanged()) return refused(CHANGED);
      std::string text;
      text.reserve(base::base64_encoded_length(length));
      base::base64_encode_append(text, {bytes.get(), length});
      return text;
    } catch (const std::bad_alloc&) {
      return refused(base::os_error_text(ENOMEM));
    }
  }

 private:
  bool unchanged() const {
    struct stat now;
    if (::fstat(fd_.get(), &now) != 0) return false;
    return now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
           now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
  }

  std::string path_;
  base::UniqueFd fd_;
  struct stat opened_;
  std::size_t size_;
};

pane::CommandResult read_opened(const std::string& path, base::UniqueFd fd) {
  const auto refused = [&path](std::string_view reason) {
    return std::unexpected(pane::CommandError{reason_for(path, reason)});
  };
  struct stat details;
  const bool known = ::fstat(fd.get(), &details) == 0;
  const std::size_t claimed = known && details.st_size > 0 ? static_cast<std::size_t>(details.st_size) : 0;
  if (base::base64_encoded_length(claimed) > LONGEST_TEXT) return refused(base::os_error_text(ENOMEM));
  if (known && S_ISREG(details.st_mode) && claimed > PIECE_BYTES)
    return pane::PiecedAnswer{std::make_shared<FilePieces>(path, std::move(fd), details)};
  // A small file, or one whose size says nothing (a pipe, a device, a file of /proc): read to its end.
  auto encoded = read_rest_as_base64(fd.get(), claimed);
  if (!encoded) return refused(encoded.error().message);
  return pane::TextAnswer{std::move(*encoded)};
}

}  // namespace

pane::CommandResult read_dropped_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(pane::CommandError{reason_for(path, "file name contained an unexpected NUL byte")});
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(pane::CommandError{reason_for(path, base::os_error_text(errno))});
  try {
    return read_opened(path, std::move(fd));
  } catch (const std::bad_alloc&) {
    // A file (or device) too large to hold as Base64 text is refused, not a crash.
    return std::unexpected(pane::CommandError{reason_for(path, base::os_error_text(ENOMEM))});
  } catch (const std::length_error&) {
    return std::unexpected(pane::CommandError{reason_for(path, base::os_error_text(ENOMEM))});
  }
}

// The page names any file; its whole content comes back as Base64. A file larger than one channel piece
// is answered as pieces, each read and encoded on a worker when the page fetches it. The page's engine
// cannot hold a text over 2 GiB: a file whose Base64 is longer is refused as too large for memory.
void cmd_read_dropped_file(pane::CommandCall& call) {
  const auto path = pane::read_required_string_arg(call, "path");
  if (!path) return call.responder.reject(path.error().message);
  call.answer_blocking([path = *path] { return read_dropped_file(path); });
}

}  // namespace ombrelta
