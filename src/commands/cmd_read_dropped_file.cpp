#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {
namespace {

// A multiple of three, so that every piece but the last encodes without padding.
constexpr std::size_t PIECE_SIZE = std::size_t{3} << 20;

// Reads the file piece by piece and encodes each piece straight into the text, reserved at its final
// length for the size the file claims: the file's bytes are never held whole beside their Base64.
base::Result<std::string> read_file_as_base64(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::error("file name contained an unexpected NUL byte");
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::error(base::os_error_text(errno));

  std::string text;
  struct stat details;
  if (::fstat(fd.get(), &details) == 0 && details.st_size > 0)
    text.reserve(base::base64_encoded_length(static_cast<std::size_t>(details.st_size)));
  const auto piece = std::make_unique_for_overwrite<char[]>(PIECE_SIZE);
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece.get() + held, PIECE_SIZE - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::error(base::os_error_text(errno));
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
    if (held == PIECE_SIZE) {
      base::base64_encode_append(text, {piece.get(), held});
      held = 0;
    }
  }
  base::base64_encode_append(text, {piece.get(), held});
  return text;
}

}  // namespace

pane::CommandResult read_dropped_file(const std::string& path) {
  const auto refused = [&path](std::string_view reason) {
    return std::unexpected(pane::CommandError{fmt::format("read {}: {}", path, reason)});
  };
  try {
    auto encoded = read_file_as_base64(path);
    if (!encoded) return refused(encoded.error().message);
    return pane::TextAnswer{std::move(*encoded)};
  } catch (const std::bad_alloc&) {
    // A file (or device) too large to hold as Base64 text is refused, not a crash.
    return refused(base::os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return refused(base::os_error_text(ENOMEM));
  }
}

// The page names any file; its whole content comes back as Base64. No size limit of its own. The file is
// read on a worker, so the main loop goes on while a large one is read.
void cmd_read_dropped_file(pane::CommandCall& call) {
  const auto path = pane::read_required_string_arg(call, "path");
  if (!path) return call.responder.reject(path.error().message);
  call.answer_blocking([path = *path] { return read_dropped_file(path); });
}

}  // namespace ombrelta
