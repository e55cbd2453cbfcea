#pragma once
// Error values that callers see, and the one way to end the process on a broken invariant.
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> error(std::string message) { return std::unexpected(Error{std::move(message)}); }

// Writes the message to standard error and aborts the process. Any thread may call it.
[[noreturn]] void fatal(std::string_view message);

// The operating system's text for an error number: "{description} (os error {number})".
std::string os_error_text(int error_number);

}  // namespace base
