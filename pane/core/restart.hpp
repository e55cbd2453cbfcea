#pragma once
// The way out of the process: clean-up before exit, and the relaunch after a restart request.
#include <optional>
#include <string>
#include <vector>

namespace pane {

class AppCore;
class ApplicationHandle;

// Notes the canonical path of the running executable (before an update may replace the file).
void record_executable(AppCore& core);
// Delivers the exit event to the plug-ins (unless `exit_event` is false: a page's own exit or restart
// leaves without it), closes the windows and stops the runtime. Main thread.
void run_exit_cleanup(AppCore& core, bool exit_event = true);
// Starts the program again: the AppImage file when recorded, else the executable, with the process's
// arguments less the program name; not waited for; a failure to start it is ignored.
void relaunch(const AppCore& core);

// After an installed update. On the main thread: the clean-up, the relaunch and exit status 0 at once.
// On any other thread: the restart-on-exit flag is set and the main loop asked to end with
// RESTART_EXIT_CODE, which relaunches when it ends; the calling thread then sleeps for good, so nothing
// of its caller runs after this.
[[noreturn]] void restart_app(const ApplicationHandle& app);

// What relaunch would start; nothing when no executable is known.
struct RelaunchCommand {
  std::string program;
  std::vector<std::string> arguments;  // without the program name
};
std::optional<RelaunchCommand> relaunch_command(const std::optional<std::string>& appimage,
                                                const std::optional<std::string>& executable,
                                                const std::vector<std::string>& arguments);

}  // namespace pane
