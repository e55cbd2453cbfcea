/*
 * Finds the user's home folder, the XDG user folders and the data folder. home_dir comes from HOME
 * or the password database, and user_dir and data_home build on it. user_dir reads
 * "user-dirs.dirs" under the config home on every call and scans it line by line for one key.
 * Nothing is cached, so a changed environment or file takes effect on the next call.
 */
#include "base/xdg_user_dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace base {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string_view trim_blanks(std::string_view text) { return trim(text, " \t"); }

// Each backslash is dropped and the byte after it kept as it is; a backslash at the end goes too.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) break;
    }
    out += text[i];
  }
  return out;
}

// A file that is missing or cannot be read counts as empty.
std::string read_file_or_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by EINTR is retried. Any other read error discards what was read, so a
    // partly read file counts as empty, not truncated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      content.clear();
      break;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::filesystem::path config_home(const std::filesystem::path& home) {
  // Only an absolute XDG_CONFIG_HOME counts; an empty or relative value falls back to ~/.config.
  if (auto value = env_value("XDG_CONFIG_HOME"); value && value->starts_with('/')) return *value;
  return home / ".config";
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto value = env_value("HOME"); value && !value->empty()) return *value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size hint, hence the 16384-byte fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles up to 1 MiB; after that, ERANGE falls
    // through and the result is nothing.
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Status 0 with found null means there is no entry for this uid.
    if (status != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> user_dir(std::string_view name) {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  // "PICTURES", for example, gives the key "XDG_PICTURES_DIR".
  const std::string wanted_key = "XDG_" + std::string(name) + "_DIR";
  const std::string content = read_file_or_empty(config_home(*home) / "user-dirs.dirs");

  std::string_view rest = content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline is taken whole, and rest becomes empty, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_blanks(line.substr(0, equals)) != wanted_key) continue;
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    // The value must be wrapped in double quotes, as in "$HOME/Pictures". A lone quote fails the
    // size check.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    const std::string_view entry = value.substr(1, value.size() - 2);

    constexpr std::string_view home_prefix = "$HOME/";
    // This is a continue, not a return, so a later line with the same key can still give a folder.
    if (entry == home_prefix) continue;  // the folder is disabled
    if (entry.starts_with(home_prefix)) return *home / unescape(entry.substr(home_prefix.size()));
    // Values that are neither absolute nor under $HOME/ are ignored, and the first usable line
    // wins.
    if (entry.starts_with('/')) return std::filesystem::path(unescape(entry));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  // Same rule as config_home: only an absolute value is used.
  if (auto value = env_value("XDG_DATA_HOME"); value && value->starts_with('/')) return *value;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace base
