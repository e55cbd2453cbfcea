#pragma once
// Hands an address or path to the desktop's default handler through the first desktop launcher that
// starts. The launcher runs detached (its streams on /dev/null, never a child of ours to reap); nothing
// waits for it. Any thread.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pane::plugins {

inline constexpr std::string_view NO_LAUNCHER_WORKED = "no launcher worked, at least one error";

// The command lines tried for `address`, in order; under WSL the host's PowerShell comes first.
std::vector<std::vector<std::string>> launcher_commands(std::string_view address, bool under_wsl);
bool running_under_wsl();

base::Result<void> open_in_default_handler(std::string_view address);

// The programs that a page may name to open an address with: the desktop launchers and the usual web
// browsers. A page never picks any other program: with a file it may write, that would run code.
bool is_address_opener(std::string_view program);
// Starts one of those with the address (gio with "open" before it), detached as the launchers are;
// the error is the system's text when the program cannot be started.
base::Result<void> open_with_program(std::string_view program, std::string_view address);

}  // namespace pane::plugins
