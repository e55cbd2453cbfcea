#pragma once
// URL patterns after the WHATWG URL Pattern Standard: compiled from a constructor string (with an
// optional base URL) and matched against URLs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/url.hpp"

namespace base {

class UrlPattern {
 public:
  // The pattern's components (protocol, username, password, hostname, port, pathname, search, hash),
  // each a pattern string; absent ones are "*" as the standard's constructor makes them.
  struct Init {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
    std::optional<std::string> base_url;
  };

  // Parses a constructor string ("https://*.example.com/foo/*") as the standard's constructor does.
  static Result<UrlPattern> compile(std::string_view constructor_string, std::optional<std::string_view> base_url = {});
  static Result<UrlPattern> compile(const Init& init);
  // The constructor string split into its components, before compilation (so callers can adjust them).
  static Result<Init> parse_constructor_string(std::string_view constructor_string,
                                               std::optional<std::string_view> base_url = {});

  // True when every component of the URL matches ("test" of the standard).
  bool test(const Url& url) const;
  bool test(std::string_view url, std::optional<std::string_view> base_url = {}) const;

  // The component patterns after compilation (normalised pattern strings).
  const std::string& component_pattern(std::string_view component) const;

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  struct Compiled;
  explicit UrlPattern(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace base
