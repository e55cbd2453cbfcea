/*
 * Opens an address or path with the desktop by starting a helper program detached.
 * launcher_commands lists the command lines to try, with a PowerShell Start-Process line first
 * when WSL is detected. open_in_default_handler starts those lines in order until one of them
 * starts. open_with_program instead starts one named program; open_url and open_path check that
 * name with is_address_opener first.
 */
#include "pane/plugins/opener/launcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/ascii.hpp"
#include "base/process.hpp"

namespace pane::plugins {

namespace {

// A PowerShell single-quoted literal: the address stays one argument, whatever it holds. PowerShell
// also closes such a literal on the typographic single quotes, so those are doubled as well.
std::string powershell_literal(std::string_view text) {
  // The ASCII quote and four typographic single quotes as UTF-8 text, compared as byte prefixes at
  // each position.
  static constexpr std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string literal = "'";
  for (std::size_t i = 0; i < text.size();) {
    bool quoted = false;
    for (auto quote : quotes) {
      if (text.substr(i).starts_with(quote)) {
        // Each quote is doubled as it stands: "it's" becomes "'it''s'".
        literal.append(quote).append(quote);
        i += quote.size();
        quoted = true;
        break;
      }
    }
    // Any other byte is copied as it is, so other multi-byte characters pass through unchanged.
    if (!quoted) literal += text[i++];
  }
  return literal + "'";
}

// True when the program started. Detached: the launcher never becomes a zombie of ours.
bool start_detached(const std::vector<std::string>& command) {
  // Success means the program started, not that it exited well. The first element is the program,
  // so the command must not be empty; launcher_commands never gives an empty one.
  return base::spawn_detached({.program = command.front(),
                               .arguments = {command.begin() + 1, command.end()},
                               .standard_input = base::Stdio::null,
                               .standard_output = base::Stdio::null,
                               .standard_error = base::Stdio::null})
      .has_value();
}

}  // namespace

bool running_under_wsl() {
  // A non-empty WSL_DISTRO_NAME is enough. Otherwise the kernel release text is searched for
  // "microsoft" in any case, and an unreadable file gives an empty text and false.
  if (const char* distro = std::getenv("WSL_DISTRO_NAME"); distro && *distro) return true;
  std::ifstream in("/proc/sys/kernel/osrelease");
  const std::string release{std::istreambuf_iterator<char>(in), {}};
  return base::ascii_lowercase(release).find("microsoft") != std::string::npos;
}

std::vector<std::vector<std::string>> launcher_commands(std::string_view address, bool under_wsl) {
  std::string target(address);
  std::vector<std::vector<std::string>> commands;
  if (under_wsl)
    commands.push_back({"powershell.exe", "-NoProfile", "-Command", "Start-Process -FilePath " + powershell_literal(address)});
  // The remaining launchers get the address as their own argument, so no shell reads it.
  commands.push_back({"xdg-open", target});
  commands.push_back({"gio", "open", target});
  commands.push_back({"gnome-open", target});
  commands.push_back({"kde-open", target});
  return commands;
}

base::Result<void> open_in_default_handler(std::string_view address) {
  for (const auto& command : launcher_commands(address, running_under_wsl()))
    if (start_detached(command)) return {};
  // Each launcher's own error is dropped; only the fixed text is returned.
  return base::error(std::string(NO_LAUNCHER_WORKED));
}

bool is_address_opener(std::string_view program) {
  static constexpr std::string_view openers[] = {
      "xdg-open", "gio", "gnome-open", "kde-open", "wslview", "sensible-browser", "x-www-browser", "firefox",
      "firefox-esr", "chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
  };
  // Exact names only: "/usr/bin/firefox" or "Firefox" is not accepted.
  return std::find(std::begin(openers), std::end(openers), program) != std::end(openers);
}

base::Result<void> open_with_program(std::string_view program, std::string_view address) {
  base::Command command{.program = std::string(program),
                        .standard_input = base::Stdio::null,
                        .standard_output = base::Stdio::null,
                        .standard_error = base::Stdio::null};
  // gio opens through its "open" subcommand, as in launcher_commands.
  if (program == "gio") command.arguments.emplace_back("open");
  command.arguments.emplace_back(address);
  // The error comes from starting the program; its exit status is never seen.
  return base::spawn_detached(command);
}

}  // namespace pane::plugins
