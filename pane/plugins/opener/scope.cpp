/*
 * Builds a URL scope from allow and deny lists of pattern objects, then answers whether a URL
 * falls inside it. Each entry is compiled once into a shared, immutable pattern, and every test
 * checks the denied patterns before the allowed ones.
 */
#include "pane/plugins/opener/scope.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pane::plugins::opener {

base::Result<UrlScope> UrlScope::from_lists(const ScopeLists& lists) {
  UrlScope scope;
  // Stops at the first bad value, so a scope is returned only when every entry in both lists
  // compiled.
  auto add = [](auto& patterns, const std::vector<nlohmann::json>& values) -> base::Result<void> {
    for (const nlohmann::json& value : values) {
      if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
        return base::error(fmt::format("URL scope value {} has no url text", value.dump()));
      auto pattern = base::UrlPattern::compile(value["url"].get<std::string>());
      if (!pattern) return std::unexpected(pattern.error());
      patterns.push_back(std::make_shared<const base::UrlPattern>(std::move(*pattern)));
    }
    return {};
  };
  if (auto added = add(scope.allowed_, lists.allowed_values); !added) return std::unexpected(added.error());
  if (auto added = add(scope.denied_, lists.denied_values); !added) return std::unexpected(added.error());
  return scope;
}

bool UrlScope::admits(const base::Url& url) const {
  auto matches = [&](const auto& pattern) { return pattern->test(url); };
  // Deny wins over allow, and an empty allowed list admits nothing.
  return std::none_of(denied_.begin(), denied_.end(), matches) && std::any_of(allowed_.begin(), allowed_.end(), matches);
}

}  // namespace pane::plugins::opener
