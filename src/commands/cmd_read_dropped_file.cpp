#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {
namespace {

base::Result<std::string> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::error("file name contained an unexpected NUL byte");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::error(base::os_error_text(errno));
  struct stat details;
  // One byte more than the size, so that a file of the size it claims is read without growing.
  std::size_t capacity = ::fstat(fd, &details) == 0 && details.st_size > 0 ? details.st_size + 1 : 64 * 1024;
  std::string bytes(capacity, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error_number = errno;
      ::close(fd);
      return base::error(base::os_error_text(error_number));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

}  // namespace

// The page names any file; its whole content comes back as Base64. No size limit of its own.
void cmd_read_dropped_file(pane::CommandCall& call) {
  const auto path = pane::read_required_string_arg(call, "path");
  if (!path) return call.responder.reject(path.error().message);
  std::string text;
  try {
    auto bytes = read_whole_file(*path);
    if (!bytes) return call.responder.reject(fmt::format("read {}: {}", *path, bytes.error().message));
    text = base::base64_encode(*bytes);
  } catch (const std::bad_alloc&) {
    // A file (or device) too large to hold with its Base64 text is refused, not a crash.
    return call.responder.reject(fmt::format("read {}: {}", *path, base::os_error_text(ENOMEM)));
  } catch (const std::length_error&) {
    return call.responder.reject(fmt::format("read {}: {}", *path, base::os_error_text(ENOMEM)));
  }  // the file's bytes are freed before the answer is built
  call.responder.resolve_text(std::move(text));
}

}  // namespace ombrelta
