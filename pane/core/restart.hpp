#pragma once
// The way out of the process: clean-up before exit, and the relaunch after a restart request.
#include <optional>
#include <string>
#include <vector>

namespace pane {

class AppCore;

// Notes the canonical path of the running executable (before an update may replace the file).
void record_executable(AppCore& core);
// Delivers the exit event to the plug-ins and closes the windows. Main thread.
void run_exit_cleanup(AppCore& core);
// Starts the program again: the AppImage file when recorded, else the executable, with the process's
// arguments less the program name; not waited for; a failure to start it is ignored.
void relaunch(const AppCore& core);

// What relaunch would start; nothing when no executable is known.
struct RelaunchCommand {
  std::string program;
  std::vector<std::string> arguments;  // without the program name
};
std::optional<RelaunchCommand> relaunch_command(const std::optional<std::string>& appimage,
                                                const std::optional<std::string>& executable,
                                                const std::vector<std::string>& arguments);

}  // namespace pane
