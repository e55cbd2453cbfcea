#pragma once
// The opener plug-in's URL scope: which URLs its commands may hand to the desktop. Any thread.
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"
#include "pane/core/acl.hpp"

namespace pane::plugins::opener {

class UrlScope {
 public:
  // From the plug-in's scope lists; each value is an object {"url": URL Pattern constructor string}.
  static base::Result<UrlScope> from_lists(const ScopeLists& lists);

  // True when an allowed pattern matches the URL and no denied pattern does.
  bool admits(const base::Url& url) const;

 private:
  std::vector<std::shared_ptr<const base::UrlPattern>> allowed_;
  std::vector<std::shared_ptr<const base::UrlPattern>> denied_;
};

}  // namespace pane::plugins::opener
