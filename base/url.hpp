#pragma once
// A URL after the WHATWG URL Standard: parsing (with or without a base), serialisation, origins and the
// setters of the URL API (which the URL pattern's canonicalisation relies on).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class Url {
 public:
  // The basic URL parser. Returns nothing on failure. `input` is UTF-8.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // Serialisation ("href") and the URL API getters, as the standard defines them.
  const std::string& href() const { return serialized_; }
  std::string origin() const;  // ASCII serialisation of the origin; "null" for an opaque one
  std::string protocol() const;  // scheme followed by ':'
  std::string_view scheme() const;  // without ':'
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host and ":port" when there is a port
  std::string hostname() const;  // serialised host, "" when none
  std::string port() const;      // "" when none
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  bool has_host() const;
  bool has_opaque_path() const;
  bool is_special() const;

  // Setters of the URL API (each runs the parser with the standard's state override). They return
  // false when the standard rejects the value: the parser fails, or the setter ignores it (a port on
  // a file URL, "http" on a "foo:" URL). As in the standard, a failure can come after part of the
  // value was taken: set_host("example.com:99999") sets the host and then fails on the port.
  bool set_href(std::string_view value);
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  // The states in which the API and URL pattern canonicalisation start the basic URL parser.
  enum class StateOverride : std::uint8_t { scheme_start, host, hostname, port, path_start, opaque_path, query, fragment };
  // The basic URL parser run on this URL with a state override, with nothing else around it (no
  // setter's checks), as URL pattern canonicalisation runs it on a dummy URL (a default-constructed
  // Url is the standard's new URL record). The query, fragment and opaque path states append to a
  // null component as to an empty one. False only when the parser returns failure.
  bool parse_with_state_override(std::string_view input, StateOverride state_override);

  friend bool operator==(const Url& a, const Url& b) { return a.serialized_ == b.serialized_; }

 private:
  friend struct UrlParser;
  void reserialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;  // segments; one element holds the opaque path when opaque_path_
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string serialized_ = ":";
};

// The "default port" of a special scheme, or nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace base
