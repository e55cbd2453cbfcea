#include "pane/plugins/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "pane/plugins/updater/temp_folders.hpp"

extern char** environ;

namespace pane::updater {
namespace {

namespace fs = std::filesystem;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// mkdtemp creates the directory exclusively and owner-only, so no other user can plant the package.
std::optional<fs::path> write_package(const fs::path& folder, std::string_view bytes, std::string_view extension) {
  std::string pattern = (folder / fmt::format("pane-update-{}-XXXXXX", extension)).string();
  if (!mkdtemp(pattern.data())) return std::nullopt;
  const fs::path directory(pattern);
  const fs::path file = directory / fmt::format("package.{}", extension);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = fd >= 0 && write_all(fd, bytes);
  if (fd >= 0) written = close(fd) == 0 && written;
  if (!written) {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    return std::nullopt;
  }
  return file;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// `in`, `out`: descriptors for the child's standard input and output; -1 inherits. -2 is /dev/null.
Spawned spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&actions](int fd, int target) {
    if (fd == -2)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, target);
  };
  route(in, 0);
  route(out, 1);
  route(err, 2);
  Spawned spawned;
  spawned.error = posix_spawnp(&spawned.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned.error != 0) spawned.pid = -1;
  return spawned;
}

// The exit status, or the errno of the failed wait.
std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(errno);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs with the standard streams inherited; nothing when it cannot start.
std::optional<int> run_inherited(const std::vector<std::string>& argv) {
  const auto child = spawn(argv, -1, -1, -1);
  if (child.pid < 0) return std::nullopt;
  const auto status = wait_for(child.pid);
  return status ? std::optional<int>(*status) : std::nullopt;
}

// The trimmed standard output of a password dialog that ran and exited with 0.
std::optional<std::string> ask_password(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const auto child = spawn(argv, -2, pipe_fds[1], -2);
  close(pipe_fds[1]);
  std::string output;
  if (child.pid >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(pipe_fds[0]);
  if (child.pid < 0) return std::nullopt;
  const auto status = wait_for(child.pid);
  std::optional<std::string> password;
  if (status && *status == 0) {
    std::string text = base::utf8_lossy(output);
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    password = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    explicit_bzero(text.data(), text.size());
  }
  explicit_bzero(output.data(), output.size());
  return password;
}

// The password goes to sudo's standard input only, never onto a command line or into a log. A socket
// rather than a pipe, so a sudo that quits early gives an error instead of SIGPIPE.
base::Result<int> run_sudo_with_password(const std::vector<std::string>& argv, std::string& password) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return base::error(base::os_error_text(errno));
  const auto child = spawn(argv, fds[1], -2, -2);
  close(fds[1]);
  if (child.pid < 0) {
    close(fds[0]);
    return base::error(base::os_error_text(child.error));
  }
  std::string line = password + "\n";
  explicit_bzero(password.data(), password.size());
  std::string_view rest = line;
  int write_error = 0;
  while (!rest.empty()) {
    const ssize_t sent = send(fds[0], rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      write_error = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  explicit_bzero(line.data(), line.size());
  close(fds[0]);
  const auto status = wait_for(child.pid);
  if (write_error != 0) return base::error(base::os_error_text(write_error));
  if (!status) return base::error(base::os_error_text(status.error()));
  return *status;
}

base::Result<void> run_installers(const std::string& command, const std::string& argument, const std::string& file) {
  if (run_inherited({"pkexec", command, argument, file}) == 0) return {};

  std::optional<std::string> password =
      ask_password({"zenity", "--password", "--title=Authentication Required",
                    "--text=Enter your password to install the update:"});
  if (!password) password = ask_password({"kdialog", "--password", "Enter your password to install the update:"});
  if (password) {
    auto status = run_sudo_with_password({"sudo", "-S", command, argument, file}, *password);
    if (!status) return std::unexpected(status.error());
    if (*status == 0) return {};
  }

  const auto child = spawn({"sudo", command, argument, file}, -1, -1, -1);
  if (child.pid < 0) return base::error(base::os_error_text(child.error));
  const auto status = wait_for(child.pid);
  if (!status) return base::error(base::os_error_text(status.error()));
  if (*status != 0) return base::error("Failed to install package");
  return {};
}

}  // namespace

base::Result<void> check_package_format(PackageKind kind, std::string_view bytes) {
  if (kind == PackageKind::deb && !(bytes.size() > 20 && bytes.starts_with("!<arch>\ndebian-binary")))
    return base::error("invalid updater binary format");
  if (kind == PackageKind::rpm && !(bytes.size() > 96 && bytes.starts_with("\xED\xAB\xEE\xDB")))
    return base::error("invalid updater binary format");
  return {};
}

base::Result<void> install_with_privileges(std::string_view bytes, std::string_view command,
                                           std::string_view argument, std::string_view extension,
                                           const fs::path& executable) {
  std::optional<fs::path> file;
  for (const auto& folder : temp_folder_candidates(executable))
    if ((file = write_package(folder, bytes, extension))) break;
  if (!file) return base::error("failed to create temporary directory");

  auto result = run_installers(std::string(command), std::string(argument), file->string());
  std::error_code ignored;
  fs::remove_all(file->parent_path(), ignored);
  return result;
}

}  // namespace pane::updater
