#pragma once
// Resolving capabilities against the permission catalogue into the grant table. Runs once at start;
// any thread (it touches nothing shared).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pane/core/acl.hpp"

namespace pane {

// Where the pages of a capability may be: the application's own pages (first, when `local`), then
// each remote URL pattern in order.
struct Capability {
  std::vector<std::string> permissions;  // references; a bare one names an entry of "__app-acl__"
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> webviews;     // webview-label globs
  bool local = true;
  std::vector<std::string> remote_urls;  // URL Pattern constructor strings
};

// The grant of the capabilities, in order. Nothing is merged: a command reached twice holds its
// entries twice. Fails on a reference that names nothing, a group that contains itself, or a pattern
// that does not compile.
base::Result<GrantTable> resolve_capabilities(const PermissionCatalogue& catalogue,
                                              std::span<const Capability> capabilities);

// A remote pattern text compiled the way grants read it: free query, fragment and path unless given,
// the default port when a host is given without one, any user name and password.
base::Result<base::UrlPattern> compile_remote_pattern(std::string_view text);

// The command key under which a manifest's command is called: the bare name for "__app-acl__",
// "plugin:<part>|<command>" for "core:<part>", otherwise "plugin:<manifest>|<command>".
std::string command_key(std::string_view manifest_name, std::string_view command);

// The key of a manifest's entry in the global scopes: its plug-in's name.
std::string_view scope_owner(std::string_view manifest_name);

}  // namespace pane
