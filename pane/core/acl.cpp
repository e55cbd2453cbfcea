/*
 * Decides whether a page may call a command. classify_request_origin sorts the caller into local
 * or remote; resolve_command_access refuses denied keys and keeps only the allowed entries whose
 * origin and window or webview patterns admit the caller; decide_call runs that under the
 * authority lock and turns a refusal into an error, except for the channel-fetch command, which
 * passes with no entries.
 */
#include "pane/core/acl.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pane/core/builder.hpp"

namespace pane {
namespace {

bool any_matches(const std::vector<base::GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const base::GlobPattern& pattern) { return pattern.matches(label); });
}

// A key's list repeats the same few shared patterns; test each against the caller's URL once.
class PatternVerdicts {
 public:
  explicit PatternVerdicts(const base::Url& url) : url_(url) {}

  // Verdicts are cached by pattern address, eight at most; once the cache is full, further
  // patterns are still tested but not remembered, so only the cost changes, never the answer.
  bool admits(const base::UrlPattern* pattern) {
    for (std::size_t i = 0; i < count_; ++i)
      if (seen_[i].pattern == pattern) return seen_[i].matches;
    const bool matches = pattern->test(url_);
    if (count_ < seen_.size()) seen_[count_++] = {pattern, matches};
    return matches;
  }

 private:
  struct Verdict {
    const base::UrlPattern* pattern;
    bool matches;
  };
  // A reference, so a PatternVerdicts must not outlive the URL it was built from; in
  // admitting_entries it lives only for the call.
  const base::Url& url_;
  std::array<Verdict, 8> seen_{};
  std::size_t count_ = 0;
};

std::vector<GrantEntry> admitting_entries(const std::vector<GrantEntry>& entries, std::string_view window_label,
                                          std::string_view webview_label, const RequestOrigin& origin) {
  const auto* remote = std::get_if<RemoteCaller>(&origin);
  std::optional<PatternVerdicts> verdicts;
  if (remote) verdicts.emplace(remote->url);

  std::vector<GrantEntry> kept;
  for (const GrantEntry& entry : entries) {
    // A remote entry admits only a remote caller whose URL matches its pattern; a local entry
    // admits only a local caller.
    if (const auto* entry_remote = std::get_if<RemoteOrigin>(&entry.origin)) {
      if (!remote || !verdicts->admits(entry_remote->pattern.get())) continue;
    } else if (remote) {
      continue;
    }
    // An entry is kept when either its webview patterns match the webview label or its window
    // patterns match the window label.
    if (!any_matches(entry.webview_patterns, webview_label) && !any_matches(entry.window_patterns, window_label))
      continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace

RequestOrigin classify_request_origin(const base::Url& caller_url, const LocalOriginRules& rules) {
  const std::string_view scheme = caller_url.scheme();
  // Local means the own scheme with host localhost, the base URL's scheme, host and port together,
  // or any registered scheme; every other URL is remote.
  if (scheme == rules.own_scheme && caller_url.hostname() == "localhost") return LocalCaller{};
  if (rules.base_url && scheme == rules.base_url->scheme() && caller_url.hostname() == rules.base_url->hostname() &&
      caller_url.port_number() == rules.base_url->port_number())
    return LocalCaller{};
  if (std::find(rules.registered_schemes.begin(), rules.registered_schemes.end(), scheme) !=
      rules.registered_schemes.end())
    return LocalCaller{};
  return RemoteCaller{caller_url};
}

std::optional<std::vector<GrantEntry>> resolve_command_access(const AccessTables& tables, std::string_view command_key,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const RequestOrigin& origin) {
  // Only the application's own pages may skip the check, and only while it has no manifest of its own.
  const bool waived = !command_key.starts_with("plugin:") && std::holds_alternative<LocalCaller>(origin) &&
                      !tables.own_manifest_present;

  // A denied key has no grant, whatever its allowed entries.
  if (!waived && tables.grant.denied.contains(command_key)) return std::nullopt;

  auto allowed = tables.grant.allowed.find(command_key);
  std::vector<GrantEntry> kept;
  if (allowed != tables.grant.allowed.end()) kept = admitting_entries(allowed->second, window_label, webview_label, origin);
  // Under the waiver, a key with no admitting entries still gets an empty grant rather than a
  // refusal.
  if (kept.empty() && !waived) return std::nullopt;
  return kept;
}

std::string acl_rejection_text(std::string_view command_key) {
  return fmt::format("Command {} not allowed by ACL", command_key);
}

base::Result<std::vector<GrantEntry>> decide_call(const AccessTables& tables, std::mutex& authority_lock,
                                                  std::string_view command_key, std::string_view window_label,
                                                  std::string_view webview_label, const RequestOrigin& origin) {
  std::optional<std::vector<GrantEntry>> grants;
  {
    std::lock_guard lock(authority_lock);
    // Only the lookup runs under the lock; the rejection text is built after it is released.
    grants = resolve_command_access(tables, command_key, window_label, webview_label, origin);
  }
  if (grants) return std::move(*grants);
  // The page-side bridge script must fetch pending channel data whatever the grant says.
  if (command_key == CHANNEL_FETCH_COMMAND) return std::vector<GrantEntry>{};
  return base::error(acl_rejection_text(command_key));
}

}  // namespace pane
