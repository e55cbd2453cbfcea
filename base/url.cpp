// Placeholder until the parser lands.
#include "base/url.hpp"

namespace base {
std::optional<Url> Url::parse(std::string_view, const Url*) { return std::nullopt; }
std::optional<Url> Url::parse(std::string_view, std::string_view) { return std::nullopt; }
std::string Url::origin() const { return "null"; }
std::string Url::protocol() const { return scheme_ + ":"; }
std::string_view Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::string Url::host() const { return host_.value_or(""); }
std::string Url::hostname() const { return host_.value_or(""); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }
std::optional<std::uint16_t> Url::port_number() const { return port_; }
std::string Url::pathname() const { return ""; }
std::string Url::search() const { return ""; }
std::string Url::hash() const { return ""; }
bool Url::has_host() const { return host_.has_value(); }
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return is_special_scheme(scheme_); }
bool Url::set_href(std::string_view) { return false; }
bool Url::set_protocol(std::string_view) { return false; }
bool Url::set_username(std::string_view) { return false; }
bool Url::set_password(std::string_view) { return false; }
bool Url::set_host(std::string_view) { return false; }
bool Url::set_hostname(std::string_view) { return false; }
bool Url::set_port(std::string_view) { return false; }
bool Url::set_pathname(std::string_view) { return false; }
bool Url::set_search(std::string_view) { return false; }
bool Url::set_hash(std::string_view) { return false; }
void Url::reserialize() {}
std::optional<std::uint16_t> default_port(std::string_view) { return std::nullopt; }
bool is_special_scheme(std::string_view) { return false; }
}  // namespace base
