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
  // false when the value was rejected and the URL is unchanged.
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
  std::string serialized_;
};

// The "default port" of a special scheme, or nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace base
