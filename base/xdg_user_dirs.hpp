#pragma once
// The user's home folder and the XDG user folders ("user-dirs.dirs"), read anew at every call.
#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// HOME when set and not empty, else the password database's entry for the current user.
std::optional<std::filesystem::path> home_dir();

// The folder that "XDG_{name}_DIR" names in "user-dirs.dirs" (name in capitals, e.g. "PICTURES"),
// or nothing when no line gives a usable folder.
std::optional<std::filesystem::path> user_dir(std::string_view name);

// XDG_DATA_HOME when it is absolute, else ".local/share" in the home folder.
std::optional<std::filesystem::path> data_home();

}  // namespace base
