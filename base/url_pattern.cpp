// URL patterns after the WHATWG URL Pattern Standard. Each step carries the standard's name so that
// code and standard read side by side; the steps live in base/url_pattern/, one part of the standard
// each. Matching does not go through regular expressions: every component is compiled into a direct
// matcher over its part list, and only a component with a custom regexp group falls back to RE2.
#include "base/url_pattern.hpp"

#include <fmt/format.h>

#include "base/url_pattern/internal.hpp"

namespace base {

using namespace url_pattern_internal;

struct UrlPattern::Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern::Init> UrlPattern::parse_constructor_string(std::string_view constructor_string,
                                                              std::optional<std::string_view> base_url) {
  auto init = url_pattern_internal::parse_constructor_string(constructor_string);
  if (!init) return init;
  // As the standard's "create" does for a string: a relative pattern needs a base URL.
  if (!base_url && !init->protocol)
    return error(fmt::format("the pattern \"{}\" is relative but no base URL was given", constructor_string));
  if (base_url) init->base_url = std::string(*base_url);
  return init;
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string, std::optional<std::string_view> base_url) {
  auto init = parse_constructor_string(constructor_string, base_url);
  if (!init) return std::unexpected(init.error());
  return compile(*init);
}

// "create"
Result<UrlPattern> UrlPattern::compile(const Init& init) {
  auto processed = process_init(init);
  if (!processed) return std::unexpected(processed.error());
  Init& p = *processed;
  for (auto* component :
       {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
    if (!*component) *component = "*";
  if (is_special_scheme(*p.protocol)) {
    if (auto port = default_port(*p.protocol); port && *p.port == std::to_string(*port)) p.port = "";
  }

  auto compiled = std::make_unique<Compiled>();
  std::optional<Error> failure;
  // Compiles one component in the standard's order; after a failure nothing more is compiled.
  auto compile_into = [&](Component& target, std::string_view name, const std::string& input,
                          EncodingCallback callback, const Options& options) {
    if (failure) return;
    auto component = compile_component(name, input, callback, options);
    if (component)
      target = std::move(*component);
    else
      failure = std::move(component.error());
  };
  compile_into(compiled->protocol, "protocol", *p.protocol, canonicalize_protocol, default_options);
  compile_into(compiled->username, "username", *p.username, canonicalize_username, default_options);
  compile_into(compiled->password, "password", *p.password, canonicalize_password, default_options);
  compile_into(compiled->hostname, "hostname", *p.hostname,
               hostname_pattern_is_ipv6_address(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
               hostname_options);
  compile_into(compiled->port, "port", *p.port, canonicalize_port, default_options);
  if (!failure && protocol_component_matches_special_scheme(compiled->protocol))
    compile_into(compiled->pathname, "pathname", *p.pathname, canonicalize_pathname, pathname_options);
  else
    compile_into(compiled->pathname, "pathname", *p.pathname, canonicalize_opaque_pathname, default_options);
  compile_into(compiled->search, "search", *p.search, canonicalize_search, default_options);
  compile_into(compiled->hash, "hash", *p.hash, canonicalize_hash, default_options);
  if (failure) return std::unexpected(std::move(*failure));
  return UrlPattern(std::move(compiled));
}

// "match", for a URL: its components are compared as they are; a "*" component costs nothing.
bool UrlPattern::test(const Url& url) const {
  const Compiled& c = *compiled_;
  auto check = [](const Component& component, auto&& value) {
    return component.matcher.matches_anything() || component.matcher.matches(value());
  };
  return check(c.protocol, [&] { return url.scheme(); }) && check(c.username, [&] { return url.username(); }) &&
         check(c.password, [&] { return url.password(); }) && check(c.hostname, [&] { return url.hostname(); }) &&
         check(c.port, [&] { return url.port(); }) && check(c.pathname, [&] { return url.pathname(); }) &&
         check(c.search, [&] { return query_of(url); }) && check(c.hash, [&] { return fragment_of(url); });
}

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
  std::optional<Url> parsed;
  if (base_url) {
    auto base = Url::parse(*base_url);
    if (!base) return false;
    parsed = Url::parse(url, &*base);
  } else {
    parsed = Url::parse(url);
  }
  return parsed && test(*parsed);
}

const std::string& UrlPattern::component_pattern(std::string_view component) const {
  static const std::string unknown;
  const Compiled& c = *compiled_;
  if (component == "protocol") return c.protocol.pattern_string;
  if (component == "username") return c.username.pattern_string;
  if (component == "password") return c.password.pattern_string;
  if (component == "hostname") return c.hostname.pattern_string;
  if (component == "port") return c.port.pattern_string;
  if (component == "pathname") return c.pathname.pattern_string;
  if (component == "search") return c.search.pattern_string;
  if (component == "hash") return c.hash.pattern_string;
  return unknown;
}

}  // namespace base
