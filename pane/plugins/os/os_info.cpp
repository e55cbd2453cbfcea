/*
 * Gathers the distribution, version, word size and machine name from system programs and files.
 * Each source that fails leaves its field unset. The run helper captures a program's standard
 * output, with no input and standard error discarded. The field helper then pulls a key's value
 * out of that text.
 */
#include "pane/plugins/os/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.hpp"
#include "base/process.hpp"

namespace pane::plugins {

namespace {

// What the program writes to its standard output, when it ran and succeeded.
std::optional<std::string> run(std::string program, std::vector<std::string> arguments) {
  auto ran = base::run_process({.program = std::move(program),
                                .arguments = std::move(arguments),
                                .standard_input = base::Stdio::null,
                                .standard_output = base::Stdio::pipe,
                                .standard_error = base::Stdio::null});
  // A program that could not start and one that exited unsuccessfully both give nothing.
  if (!ran || !ran->status.success()) return std::nullopt;
  return std::move(ran->standard_output);
}

std::string trim(std::string_view text) { return std::string(base::trim(text, " \t\r\n")); }

std::optional<std::string> field(const std::string& text, const std::string& key, char separator) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(separator);
    // Keys are compared after trimming, so "Release:\t22.04" yields "22.04" for the key "Release".
    if (at == std::string::npos || trim(line.substr(0, at)) != key) continue;
    std::string value = trim(line.substr(at + 1));
    // Only one pair of surrounding quotes is removed: NAME="Foo Linux" gives Foo Linux.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The first line with the key wins, and later duplicates are ignored.
    return value;
  }
  return std::nullopt;
}

}  // namespace

OsInfo gather_os_info() {
  OsInfo info;
  if (auto lsb = run("lsb_release", {"-a"})) {
    info.distribution = field(*lsb, "Distributor ID", ':');
    info.version = field(*lsb, "Release", ':');
  } else {
    // If the file cannot be read, the text is empty and both fields stay unset.
    std::ifstream file("/etc/os-release");
    std::stringstream text;
    text << file.rdbuf();
    info.distribution = field(text.str(), "NAME", '=');
    info.version = field(text.str(), "VERSION_ID", '=');
  }
  if (auto bits = run("getconf", {"LONG_BIT"})) info.word_size = trim(*bits);
  utsname names{};
  // The uname call is tried first; the "uname -m" program runs only when the call fails.
  if (uname(&names) == 0)
    info.machine = names.machine;
  else if (auto machine = run("uname", {"-m"}))
    info.machine = trim(*machine);
  return info;
}

}  // namespace pane::plugins
