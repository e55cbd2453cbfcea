// Placeholder until the pattern compiler lands.
#include "base/url_pattern.hpp"

namespace base {
struct UrlPattern::Compiled {
  std::string empty;
};
UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;
Result<UrlPattern> UrlPattern::compile(std::string_view, std::optional<std::string_view>) {
  return UrlPattern(std::make_unique<Compiled>());
}
Result<UrlPattern> UrlPattern::compile(const Init&) { return UrlPattern(std::make_unique<Compiled>()); }
Result<UrlPattern::Init> UrlPattern::parse_constructor_string(std::string_view, std::optional<std::string_view>) {
  return Init{};
}
bool UrlPattern::test(const Url&) const { return false; }
bool UrlPattern::test(std::string_view, std::optional<std::string_view>) const { return false; }
const std::string& UrlPattern::component_pattern(std::string_view) const { return compiled_->empty; }
}  // namespace base
