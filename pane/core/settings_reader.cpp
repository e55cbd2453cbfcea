/*
 * Implements the reader: each typed accessor calls find, which resolves the key or its alias and
 * records the spelling found, then checks the JSON type and writes the out field only when the
 * type fits. Every failure goes through fail, which keeps only the first message, and find returns
 * nullptr once failed, so later reads leave their fields untouched. result turns the kept error
 * into the caller's outcome.
 */
#include "pane/core/settings_reader.hpp"

#include <fmt/format.h>

namespace pane {
namespace {
// Bound by the constructor when it is given a non-object: object_ is a reference and needs a value
// that outlives every reader, and reads on it simply find nothing.
const nlohmann::json empty_object = nlohmann::json::object();

// Names a value's JSON type for error messages; all three number kinds read as "a number", and the
// remaining type falls to the default.
std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "binary data";
  }
}
}  // namespace

// object_ refers to the caller's JSON rather than copying it, so that value must outlive the
// reader.
SettingsReader::SettingsReader(const nlohmann::json& object, std::string_view what)
    : object_(object.is_object() ? object : empty_object) {
  if (!object.is_object())
    fail(fmt::format("invalid type for {}: expected an object, found {}", what, kind_of(object)));
}

// Both spellings are looked up so that giving a setting twice, e.g. under both key and alias,
// fails instead of one silently winning. An empty alias makes secondary end(), so only key counts.
// found_key_ changes only when a member is found, so later type errors name the spelling the
// document used.
const nlohmann::json* SettingsReader::find(std::string_view key, std::string_view alias) {
  if (failed()) return nullptr;
  const auto primary = object_.find(std::string(key));
  const auto secondary = alias.empty() ? object_.end() : object_.find(std::string(alias));
  if (primary != object_.end() && secondary != object_.end()) {
    fail(fmt::format("duplicate field `{}` (also given as `{}`)", key, alias));
    return nullptr;
  }
  if (primary != object_.end()) {
    found_key_ = key;
    return &*primary;
  }
  if (secondary != object_.end()) {
    found_key_ = alias;
    return &*secondary;
  }
  return nullptr;
}

// A missing member leaves out unchanged, so its default stays; null counts as a wrong type here,
// unlike the optional_ variants, where null also leaves out as it was.
void SettingsReader::boolean(std::string_view key, std::string_view alias, bool& out) {
  const auto* value = find(key, alias);
  if (!value) return;
  if (!value->is_boolean()) return fail_kind(*value, "a boolean");
  out = value->get<bool>();
}

void SettingsReader::optional_boolean(std::string_view key, std::string_view alias, std::optional<bool>& out) {
  const auto* value = find(key, alias);
  if (!value || value->is_null()) return;
  if (!value->is_boolean()) return fail_kind(*value, "a boolean");
  out = value->get<bool>();
}

// Integer and unsigned JSON numbers pass too and are converted to double.
void SettingsReader::number(std::string_view key, std::string_view alias, double& out) {
  const auto* value = find(key, alias);
  if (!value) return;
  if (!value->is_number()) return fail_kind(*value, "a number");
  out = value->get<double>();
}

void SettingsReader::optional_number(std::string_view key, std::string_view alias, std::optional<double>& out) {
  const auto* value = find(key, alias);
  if (!value || value->is_null()) return;
  if (!value->is_number()) return fail_kind(*value, "a number");
  out = value->get<double>();
}

void SettingsReader::text(std::string_view key, std::string_view alias, std::string& out) {
  const auto* value = find(key, alias);
  if (!value) return;
  if (!value->is_string()) return fail_kind(*value, "a text");
  out = value->get<std::string>();
}

void SettingsReader::optional_text(std::string_view key, std::string_view alias, std::optional<std::string>& out) {
  const auto* value = find(key, alias);
  if (!value || value->is_null()) return;
  if (!value->is_string()) return fail_kind(*value, "a text");
  out = value->get<std::string>();
}

// Items are collected into a separate vector and out is replaced only when every item is a string,
// so a list like ["a", 1] fails and leaves out as it was.
void SettingsReader::text_list(std::string_view key, std::string_view alias, std::vector<std::string>& out) {
  const auto* value = find(key, alias);
  if (!value) return;
  if (!value->is_array()) return fail_kind(*value, "a list of texts");
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    if (!item.is_string()) return fail_kind(item, "a list of texts");
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
}

void SettingsReader::fail_kind(const nlohmann::json& value, std::string_view kind) {
  fail(fmt::format("invalid type for `{}`: expected {}, found {}", found_key_, kind, kind_of(value)));
}

void SettingsReader::fail_value(std::string_view reason) {
  fail(fmt::format("invalid value for `{}`: {}", found_key_, reason));
}

// Later failures are dropped, so the report names the first problem.
void SettingsReader::fail(std::string message) {
  if (!error_) error_ = base::Error{std::move(message)};
}

base::Result<void> SettingsReader::result() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace pane
