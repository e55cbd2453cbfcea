#pragma once
// What the OS plug-in tells pages, gathered once when it is constructed.
#include <optional>
#include <string>

namespace pane::plugins {

struct OsInfo {
  std::optional<std::string> distribution;
  std::optional<std::string> version;
  std::optional<std::string> word_size;  // "64"
  std::optional<std::string> machine;    // "x86_64"
};

// Runs "lsb_release -a" (else reads the OS release file), "getconf LONG_BIT" and reads the kernel's
// machine name (else "uname -m"). A missing or failing program leaves its value unset.
OsInfo gather_os_info();

}  // namespace pane::plugins
