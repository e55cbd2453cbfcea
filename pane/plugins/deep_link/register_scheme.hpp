#pragma once
// Registers a URL scheme with the desktop: a desktop entry "{executable}-handler.desktop" in the
// user's applications folder that handles "x-scheme-handler/{scheme}", then "update-desktop-database"
// on that folder and "xdg-mime default" for the entry. It blocks until both programs end: call it on a
// runtime worker (scheme_registration_inputs on the main thread, before).
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "pane/core/app.hpp"

namespace pane::deep_link {

// What the registration starts from, as the framework recorded it when the process started.
struct SchemeRegistrationInputs {
  std::optional<std::string> executable;  // canonical path of the running program
  std::optional<std::string> appimage;    // APPIMAGE at start
  std::optional<std::string> product_name;
};

SchemeRegistrationInputs scheme_registration_inputs(const ApplicationHandle& app);

// The user data folder comes from XDG_DATA_HOME and HOME as they are at the call; the two programs are
// found on PATH and inherit the process's environment and standard streams. Their exit status is
// ignored; an error stops the registration where it happens. The Exec line names the AppImage or the
// program as one quoted argument; a path with a control character is refused before anything is written.
base::Result<void> register_url_scheme(const SchemeRegistrationInputs& inputs, std::string_view scheme);
base::Result<void> register_url_scheme(const ApplicationHandle& app, std::string_view scheme);

}  // namespace pane::deep_link
