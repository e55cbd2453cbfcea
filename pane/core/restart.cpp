#include "pane/core/restart.hpp"

#include <spawn.h>

#include <filesystem>

#include "pane/core/app_core.hpp"

extern char** environ;

namespace pane {

void record_executable(AppCore& core) {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (!error) core.executable = path.string();
}

std::optional<RelaunchCommand> relaunch_command(const std::optional<std::string>& appimage,
                                                const std::optional<std::string>& executable,
                                                const std::vector<std::string>& arguments) {
  if (appimage) return RelaunchCommand{*appimage, arguments};
  if (executable) return RelaunchCommand{*executable, arguments};
  return std::nullopt;
}

void relaunch(const AppCore& core) {
  auto command = relaunch_command(core.appimage, core.executable, core.arguments);
  if (!command) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command->program.c_str()));
  for (const auto& argument : command->arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawn(&child, command->program.c_str(), nullptr, nullptr, argv.data(), environ);
}

}  // namespace pane
