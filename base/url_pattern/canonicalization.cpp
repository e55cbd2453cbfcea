// Canonicalization: the encoding callbacks run the URL parser through base::Url, as the standard does;
// "process a URLPatternInit".
#include <fmt/format.h>

#include <algorithm>

#include "base/url_pattern/internal.hpp"

namespace base::url_pattern_internal {
namespace {

constexpr std::string_view dummy_input = "https://dummy.invalid/";

// "create a dummy URL"
Result<Url> create_dummy_url() {
  static const std::optional<Url> dummy = Url::parse(dummy_input);
  if (!dummy) return error(fmt::format("the URL parser rejects the dummy URL \"{}\"", dummy_input));
  return *dummy;
}

bool is_absolute_pathname(std::string_view input) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

std::string query_of(const Url& url) {
  std::string search = url.search();
  return search.empty() ? search : search.substr(1);
}

std::string fragment_of(const Url& url) {
  std::string hash = url.hash();
  return hash.empty() ? hash : hash.substr(1);
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::parse(fmt::format("{}://dummy.invalid/", value));
  if (!url) return error(fmt::format("\"{}\" is not a valid protocol", value));
  return std::string(url->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_username(value);
  return dummy->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_password(value);
  return dummy->password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_state_override(value, Url::StateOverride::hostname))
    return error(fmt::format("\"{}\" is not a valid hostname", value));
  return dummy->hostname();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':')
      return error(fmt::format("\"{}\" is not a valid IPv6 hostname", value));
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

// Without a protocol the dummy URL's scheme is the empty one: no default port to drop. Only the
// scheme matters to the port state, so a new URL record serves.
Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!dummy.parse_with_state_override(value, Url::StateOverride::port))
    return error(fmt::format("\"{}\" is not a valid port", value));
  return dummy.port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A leading "/-" keeps the parser from prepending a slash, or collapsing a leading dot, in a piece
  // that is not at the start of the path.
  const bool leading_slash = value.front() == '/';
  const std::string modified_value = leading_slash ? std::string(value) : fmt::format("/-{}", value);
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The pathname setter empties the path and parses with the path start state as state override.
  dummy->set_pathname(modified_value);
  std::string result = dummy->pathname();
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The path becomes the empty opaque path, to which the opaque path state appends.
  if (!dummy->parse_with_state_override(value, Url::StateOverride::opaque_path))
    return error(fmt::format("\"{}\" is not a valid opaque pathname", value));
  return dummy->pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->parse_with_state_override(value, Url::StateOverride::query);
  return query_of(*dummy);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->parse_with_state_override(value, Url::StateOverride::fragment);
  return fragment_of(*dummy);
}

Result<UrlPattern::Init> process_init(const UrlPattern::Init& init) {
  UrlPattern::Init result;
  std::optional<Url> base_url;
  if (init.base_url) {
    // A component of the init at least as specific as one of the base URL stops inheritance from there on.
    base_url = Url::parse(*init.base_url);
    if (!base_url) return error(fmt::format("invalid base URL \"{}\"", *init.base_url));
    if (!init.protocol) result.protocol = escape_pattern_string(base_url->scheme());
    if (!init.protocol && !init.hostname) result.hostname = escape_pattern_string(base_url->hostname());
    if (!init.protocol && !init.hostname && !init.port) result.port = base_url->port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = escape_pattern_string(base_url->pathname());
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = escape_pattern_string(query_of(*base_url));
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
      result.hash = escape_pattern_string(fragment_of(*base_url));
  }
  if (init.protocol) {
    std::string_view protocol = *init.protocol;
    if (protocol.ends_with(':')) protocol.remove_suffix(1);
    result.protocol = std::string(protocol);
  }
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname)) {
      // Relative to the base URL's directory.
      const std::string base_path = escape_pattern_string(base_url->pathname());
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string_view search = *init.search;
    if (search.starts_with('?')) search.remove_prefix(1);
    result.search = std::string(search);
  }
  if (init.hash) {
    std::string_view hash = *init.hash;
    if (hash.starts_with('#')) hash.remove_prefix(1);
    result.hash = std::string(hash);
  }
  return result;
}

}  // namespace base::url_pattern_internal
