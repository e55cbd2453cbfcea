#pragma once
// A desktop entry as the desktop's own readers take it: the validator's verdict, and a launch through
// GLib's desktop-entry reader of a stand-in program that records the arguments it was started with.
// Header-only: only suites that link GIO include it.
#include <gio/gdesktopappinfo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.hpp"

namespace test_support {

// Nothing when desktop-file-validate accepts the entry without a remark; else what it said.
inline std::optional<std::string> desktop_entry_complaints(const std::filesystem::path& entry) {
  ChildOptions options;
  // By full path: tests of the registration put stand-ins alone on PATH.
  options.executable = "/usr/bin/desktop-file-validate";
  options.arguments = {entry.string()};
  try {
    ChildProcess validator(options);
    const auto status = validator.wait_exit(std::chrono::seconds(20));
    validator.wait_for_end_of_output(std::chrono::seconds(20));
    const std::string said = validator.standard_output() + validator.standard_error();
    if (status && status->success() && said.empty()) return std::nullopt;
    return said.empty() ? "desktop-file-validate failed" : said;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// A shell script at `program` that writes the program path it was started as and each argument, every
// one ended by a NUL byte, to `record` (complete once the file exists).
inline void write_argument_recorder(const std::filesystem::path& program, const std::filesystem::path& record) {
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << record.string() << ".part' && /bin/mv '"
                         << record.string() << ".part' '" << record.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

inline std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& record,
                                                                   std::chrono::milliseconds timeout) {
  if (!eventually([&] { return std::filesystem::exists(record); }, timeout)) return std::nullopt;
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// The argument vector that the entry's Exec value stands for when it is opened with `uri`: the value as
// GLib's key-file reader returns it, "%%" a percent sign and "%u" the link quoted for the shell, as GLib
// expands them, then split by GLib's shell parser. Nothing when a step fails.
inline std::optional<std::vector<std::string>> exec_arguments(const std::filesystem::path& entry,
                                                              const std::string& uri) {
  GKeyFile* file = g_key_file_new();
  char* exec = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
    exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  if (!exec) return std::nullopt;
  std::string expanded;
  for (const char* at = exec; *at; ++at) {
    if (at[0] != '%' || !at[1]) {
      expanded += *at;
      continue;
    }
    ++at;
    if (*at == '%') expanded += '%';
    if (*at == 'u') {
      char* quoted = g_shell_quote(uri.c_str());
      expanded += quoted;
      g_free(quoted);
    }
  }
  g_free(exec);
  char** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> arguments(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  return arguments;
}

// Loads the entry with GLib and launches it for `uri`; an error text when either fails.
inline std::optional<std::string> launch_desktop_entry(const std::filesystem::path& entry, const std::string& uri) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return "GLib does not take the entry";
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
  g_list_free(uris);
  g_object_unref(info);
  if (launched) return std::nullopt;
  std::string message = error ? error->message : "launch failed";
  g_clear_error(&error);
  return message;
}

}  // namespace test_support
