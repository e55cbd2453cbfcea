#include "pane/core/restart.hpp"

#include <unistd.h>

#include <cstdio>

#include <filesystem>

#include "base/process.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/main_thread.hpp"

namespace pane {

void record_executable(AppCore& core) {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (!error) core.process.executable = path.string();
}

std::optional<RelaunchCommand> relaunch_command(const std::optional<std::string>& appimage,
                                                const std::optional<std::string>& executable,
                                                const std::vector<std::string>& arguments) {
  if (appimage) return RelaunchCommand{*appimage, arguments};
  if (executable) return RelaunchCommand{*executable, arguments};
  return std::nullopt;
}

void restart_app(const ApplicationHandle& app) {
  if (on_main_thread()) {
    AppCore& core = app.core();
    core.restart_on_exit = true;
    run_exit_cleanup(core);
    relaunch(core);
    std::fflush(nullptr);
    _exit(0);
  }
  app.request_restart();
  for (;;) pause();
}

void relaunch(const AppCore& core) {
  auto command = relaunch_command(core.process.appimage, core.process.executable, core.process.arguments);
  if (!command) return;
  // A file name, never a program looked up on PATH: an APPIMAGE without a folder is in the working one.
  std::string program = command->program;
  if (program.find('/') == std::string::npos) program = "./" + program;
  // Detached, so the new process is nobody's zombie once this one is gone; the streams are ours.
  (void)base::spawn_detached({.program = std::move(program), .arguments = std::move(command->arguments)});
}

}  // namespace pane
