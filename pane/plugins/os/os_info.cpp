#include "pane/plugins/os/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <glib.h>

namespace pane::plugins {

namespace {

std::optional<std::string> run(std::initializer_list<const char*> command) {
  std::vector<char*> argv;
  for (const char* part : command) argv.push_back(const_cast<char*>(part));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                          &out, nullptr, &status, nullptr);
  std::optional<std::string> result;
  if (ran && g_spawn_check_wait_status(status, nullptr) && out) result = out;
  g_free(out);
  return result;
}

std::string trim(std::string text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  auto end = text.find_last_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::optional<std::string> field(const std::string& text, const std::string& key, char separator) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(separator);
    if (at == std::string::npos || trim(line.substr(0, at)) != key) continue;
    std::string value = trim(line.substr(at + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

OsInfo gather_os_info() {
  OsInfo info;
  if (auto lsb = run({"lsb_release", "-a"})) {
    info.distribution = field(*lsb, "Distributor ID", ':');
    info.version = field(*lsb, "Release", ':');
  } else {
    std::ifstream file("/etc/os-release");
    std::stringstream text;
    text << file.rdbuf();
    info.distribution = field(text.str(), "NAME", '=');
    info.version = field(text.str(), "VERSION_ID", '=');
  }
  if (auto bits = run({"getconf", "LONG_BIT"})) info.word_size = trim(*bits);
  utsname names{};
  if (uname(&names) == 0)
    info.machine = names.machine;
  else if (auto machine = run({"uname", "-m"}))
    info.machine = trim(*machine);
  return info;
}

}  // namespace pane::plugins
