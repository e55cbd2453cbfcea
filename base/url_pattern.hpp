#pragma once
// URL patterns after the WHATWG URL Pattern Standard: compiled from a constructor string (with an
// optional base URL) and matched against URLs, case-sensitively (the standard's default). A compiled
// pattern is immutable: any thread may test with it.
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
  // Fails for a relative pattern without a base URL; a given base URL is kept in the Init.
  static Result<Init> parse_constructor_string(std::string_view constructor_string,
                                               std::optional<std::string_view> base_url = {});

  // True when every component of the URL matches ("test" of the standard). A "*" component costs
  // nothing; the others compare without regular expressions unless they hold a custom regexp group.
  bool test(const Url& url) const;
  // False as well when the URL (or the base URL) does not parse.
  bool test(std::string_view url, std::optional<std::string_view> base_url = {}) const;

  // The component patterns after compilation (normalised pattern strings), by the names of Init's
  // members ("protocol", ..., "hash"); "" for any other name.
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
