/*
 * Writes a downloaded package into a fresh private folder and runs the system's installer on it
 * with administrator rights. install_with_privileges tries each candidate parent folder until
 * write_package succeeds. run_installers then tries pkexec, then a password from a graphical
 * dialog piped into "sudo -S", then plain sudo on the inherited terminal. The folder belongs to
 * the TempDir held in WrittenPackage and lasts as long as that value. Password copies are wiped
 * with explicit_bzero once they have been used.
 */
#include "pane/plugins/updater/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/process.hpp"
#include "base/temp_dir.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "pane/plugins/updater/temp_folders.hpp"

namespace pane::updater {
namespace {

namespace fs = std::filesystem;

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero or negative
// return fails, so a full disk cannot loop forever.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The package in a new owner-only folder (made exclusively, so no other user can plant a package there).
struct WrittenPackage {
  base::TempDir folder;
  fs::path file;
};

// Returns nothing when the folder or file cannot be made or written, so the caller can try the
// next parent.
std::optional<WrittenPackage> write_package(const fs::path& parent, std::string_view bytes, std::string_view extension) {
  auto folder = base::TempDir::create(parent, fmt::format("pane-update-{}-", extension));
  if (!folder) return std::nullopt;
  fs::path file = folder->path() / fmt::format("package.{}", extension);
  // O_EXCL and O_NOFOLLOW refuse an existing file or a symlink at this path, and 0600 keeps the
  // file owner-only.
  base::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // close is checked as well, since a write error may show only there. release() hands the
  // descriptor over, so UniqueFd does not close it a second time.
  if (!fd || !write_all(fd.get(), bytes) || close(fd.release()) != 0) return std::nullopt;
  return WrittenPackage{std::move(*folder), std::move(file)};
}

// argv[0] is the program and the rest are its arguments, so argv must hold at least one element.
base::Command command_of(const std::vector<std::string>& argv, base::Stdio in, base::Stdio out, base::Stdio err) {
  return {.program = argv.front(),
          .arguments = {argv.begin() + 1, argv.end()},
          .standard_input = in,
          .standard_output = out,
          .standard_error = err};
}

// Runs with the standard streams inherited; nothing when it cannot start.
std::optional<int> run_inherited(const std::vector<std::string>& argv) {
  auto ran = base::run_process(command_of(argv, base::Stdio::inherit, base::Stdio::inherit, base::Stdio::inherit));
  // A program that cannot start gives nullopt, which never equals 0, so the caller moves on.
  return ran ? std::optional<int>(ran->status.shell_code()) : std::nullopt;
}

// The trimmed standard output of a password dialog that ran and exited with 0.
std::optional<std::string> ask_password(const std::vector<std::string>& argv) {
  auto ran = base::run_process(command_of(argv, base::Stdio::null, base::Stdio::pipe, base::Stdio::null));
  if (!ran) return std::nullopt;
  std::optional<std::string> password;
  // A dialog that was cancelled or failed yields nullopt, yet its output buffer is still wiped
  // below.
  if (ran->status.success()) {
    std::string text = base::utf8_lossy(ran->standard_output);
    password = std::string(base::trim(text));
    explicit_bzero(text.data(), text.size());
  }
  explicit_bzero(ran->standard_output.data(), ran->standard_output.size());
  return password;
}

// The password goes to sudo's standard input only, never onto a command line or into a log; the runner
// feeds it through a socket, so a sudo that quits early is no SIGPIPE.
base::Result<int> run_sudo_with_password(const std::vector<std::string>& argv, std::string& password) {
  // The caller's password is wiped as soon as it is copied into the line sudo reads.
  std::string line = password + "\n";
  explicit_bzero(password.data(), password.size());
  auto ran = base::run_process(command_of(argv, base::Stdio::pipe, base::Stdio::null, base::Stdio::null), line);
  explicit_bzero(line.data(), line.size());
  if (!ran) return std::unexpected(ran.error());
  return ran->status.shell_code();
}

base::Result<void> run_installers(const std::string& command, const std::string& argument, const std::string& file) {
  // pkexec exiting with 0 means installed; any other code, or no pkexec at all, falls through to
  // the password route.
  if (run_inherited({"pkexec", command, argument, file}) == 0) return {};

  std::optional<std::string> password =
      ask_password({"zenity", "--password", "--title=Authentication Required",
                    "--text=Enter your password to install the update:"});
  // kdialog is asked only when zenity is missing, was cancelled or failed.
  if (!password) password = ask_password({"kdialog", "--password", "Enter your password to install the update:"});
  if (password) {
    auto status = run_sudo_with_password({"sudo", "-S", command, argument, file}, *password);
    if (!status) return std::unexpected(status.error());
    // A nonzero status, from a wrong password or a failed install, falls through to plain sudo.
    if (*status == 0) return {};
  }

  // The last route: sudo prompts on the inherited terminal, and its failure is final.
  auto ran = base::run_process(
      command_of({"sudo", command, argument, file}, base::Stdio::inherit, base::Stdio::inherit, base::Stdio::inherit));
  if (!ran) return std::unexpected(ran.error());
  if (!ran->status.success()) return base::error("Failed to install package");
  return {};
}

}  // namespace

base::Result<void> check_package_format(PackageKind kind, std::string_view bytes) {
  // deb needs its ar marker followed by the first member's name; that prefix is 21 bytes long, so
  // the size test adds nothing to it. rpm needs more than 96 bytes that start with the four-byte
  // lead marker.
  if (kind == PackageKind::deb && !(bytes.size() > 20 && bytes.starts_with("!<arch>\ndebian-binary")))
    return base::error("invalid updater binary format");
  if (kind == PackageKind::rpm && !(bytes.size() > 96 && bytes.starts_with("\xED\xAB\xEE\xDB")))
    return base::error("invalid updater binary format");
  return {};
}

base::Result<void> install_with_privileges(std::string_view bytes, std::string_view command,
                                           std::string_view argument, std::string_view extension,
                                           const fs::path& executable) {
  std::optional<WrittenPackage> package;
  // Parents are tried in order, and the first one where both the folder and the file are written
  // is used.
  for (const auto& folder : temp_folder_candidates(executable))
    if ((package = write_package(folder, bytes, extension))) break;
  if (!package) return base::error("failed to create temporary directory");
  // The folder goes with `package`, whatever the installers did.
  return run_installers(std::string(command), std::string(argument), package->file.string());
}

}  // namespace pane::updater
