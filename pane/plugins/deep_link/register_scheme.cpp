#include "pane/plugins/deep_link/register_scheme.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/ini.hpp"
#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/xdg_user_dirs.hpp"
#include "pane/core/config.hpp"

namespace pane::deep_link {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ENTRY_SECTION = "Desktop Entry";

std::unexpected<base::Error> os_error(int error_number) { return base::error(base::os_error_text(error_number)); }

// Nothing when the file is missing or cannot be read (a folder, no permission, a read error).
std::optional<std::string> read_file(const fs::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

// Created or truncated with 0666 less the umask, like any file the user makes.
base::Result<void> write_file(const fs::path& path, std::string_view content) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return os_error(errno);
  while (!content.empty()) {
    const ssize_t written = ::write(fd.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  // A failed close can be a failed write of the last bytes.
  if (::close(fd.release()) != 0) return os_error(errno);
  return {};
}

// Runs a program from PATH with our environment and standard streams and waits for it.
base::Result<base::ExitStatus> run_program(std::string program, std::vector<std::string> arguments) {
  auto ran = base::run_process({.program = std::move(program), .arguments = std::move(arguments)});
  if (!ran) return std::unexpected(ran.error());
  return ran->status;
}

// The path as the one quoted program argument of an Exec line, followed by the link's field code. Inside
// the quotes a backslash goes before the characters that stay special there, and '%' is doubled so no
// field code can be read from the path; the key-file layer escapes these backslashes once more. Desktop
// entry values may hold no control character, so a path with one cannot be registered.
base::Result<std::string> exec_value(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return base::error("the program path holds a control character; the URL scheme is not registered");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" %u";
  return quoted;
}

base::IniDocument new_entry(std::string name, std::string exec, std::string mime_type) {
  base::IniDocument document;
  document.sections.push_back({std::string(ENTRY_SECTION),
                               {{"Type", "Application"},
                                {"Name", std::move(name)},
                                {"Exec", std::move(exec)},
                                {"Terminal", "false"},
                                {"MimeType", std::move(mime_type)},
                                {"NoDisplay", "true"}}});
  return document;
}

// Puts the MIME type into the entry's list and the Exec line last; true when the file must be written.
bool update_entry(base::IniSection& section, const std::string& mime_type, const std::string& exec) {
  const auto old_mime = section.remove_all("MimeType");
  const std::string old_list = old_mime.empty() ? std::string() : old_mime.front();
  bool listed = false;
  for (std::size_t start = 0;;) {
    const auto end = old_list.find(';', start);
    if (std::string_view(old_list).substr(start, end - start) == mime_type) listed = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  section.add("MimeType", listed ? old_list : fmt::format("{};{}", mime_type, old_list));

  const auto old_exec = section.remove_all("Exec");
  const std::string old_value = old_exec.empty() ? std::string() : old_exec.front();
  const bool exec_changed = old_value != exec;
  section.add("Exec", exec_changed ? exec : old_value);
  return exec_changed || !listed;
}

}  // namespace

SchemeRegistrationInputs scheme_registration_inputs(const ApplicationHandle& app) {
  const auto environment = app.environment();
  SchemeRegistrationInputs inputs{environment.executable, environment.appimage, std::nullopt};
  if (!app.config().product_name.empty()) inputs.product_name = app.config().product_name;
  return inputs;
}

base::Result<void> register_url_scheme(const SchemeRegistrationInputs& inputs, std::string_view scheme) {
  if (!inputs.executable) return base::error("cannot determine the path of the running executable");
  const fs::path executable(*inputs.executable);
  if (executable.filename().empty()) base::fatal("the executable path has no file name");
  const std::string entry_file_name = fmt::format("{}-handler.desktop", base::utf8_lossy(executable.filename().native()));
  const auto exec = exec_value(base::utf8_lossy(inputs.appimage.value_or(*inputs.executable)));
  if (!exec) return std::unexpected(exec.error());

  const auto data_home = base::data_home();
  if (!data_home) return base::error("unknown path");
  const fs::path applications = *data_home / "applications";
  std::error_code created;
  fs::create_directories(applications, created);
  if (created) return os_error(created.value());

  const fs::path entry_path = applications / entry_file_name;
  const std::string mime_type = fmt::format("x-scheme-handler/{}", scheme);
  const auto content = read_file(entry_path);
  base::Result<base::IniDocument> document = base::error("unreadable");
  if (content) document = base::parse_ini(*content);
  bool to_write = true;
  if (!document)
    document = new_entry(inputs.product_name.value_or(entry_file_name), *exec, mime_type);
  else if (auto* section = document->find_section(ENTRY_SECTION))
    to_write = update_entry(*section, mime_type, *exec);
  else
    to_write = false;
  if (to_write) {
    if (auto written = write_file(entry_path, base::write_ini(*document)); !written) return written;
  }

  if (auto ran = run_program("update-desktop-database", {applications.string()}); !ran)
    return std::unexpected(ran.error());
  if (auto ran = run_program("xdg-mime", {"default", entry_file_name, mime_type}); !ran)
    return std::unexpected(ran.error());
  return {};
}

base::Result<void> register_url_scheme(const ApplicationHandle& app, std::string_view scheme) {
  return register_url_scheme(scheme_registration_inputs(app), scheme);
}

}  // namespace pane::deep_link
