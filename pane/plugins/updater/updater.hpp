#pragma once
// The updater plug-in's operations for the program's update task.
#include "base/error.hpp"
#include "pane/core/app.hpp"
#include "pane/plugins/updater/check.hpp"

namespace pane::updater {

// The checker for one update run, from the plug-in's settings: endpoints, key and transport options,
// the application's version, this system's package kind, and the path an installation works on (the
// AppImage file when the program runs from one, else the running program). Errors: "Updater does not
// have any endpoints set.", or the I/O error when the running program's path is not known. Without the
// updater plug-in the process ends ("state() called before manage() for ..."). Any thread.
base::Result<UpdateChecker> build_updater(const ApplicationHandle& app);

}  // namespace pane::updater
