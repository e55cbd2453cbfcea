#pragma once
// Reads the members of a JSON settings object into typed fields, each key also under an alternative
// spelling. The first problem is kept and reported with the key as the document spells it; after a
// failure the remaining reads do nothing.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace pane {

class SettingsReader {
 public:
  // `what` names the whole object in the error for a value that is not an object.
  SettingsReader(const nlohmann::json& object, std::string_view what);

  // The member under `key` or `alias`, or nullptr when absent; both present is an error.
  const nlohmann::json* find(std::string_view key, std::string_view alias = {});
  // The spelling under which the last found member appeared.
  const std::string& found_key() const { return found_key_; }

  void boolean(std::string_view key, std::string_view alias, bool& out);
  void optional_boolean(std::string_view key, std::string_view alias, std::optional<bool>& out);
  void number(std::string_view key, std::string_view alias, double& out);
  void optional_number(std::string_view key, std::string_view alias, std::optional<double>& out);
  void text(std::string_view key, std::string_view alias, std::string& out);
  void optional_text(std::string_view key, std::string_view alias, std::optional<std::string>& out);
  void text_list(std::string_view key, std::string_view alias, std::vector<std::string>& out);

  // A text out of a fixed set of names; JSON null leaves an optional field unset.
  template <class T>
  void optional_choice(std::string_view key, std::string_view alias,
                       std::initializer_list<std::pair<std::string_view, T>> choices, std::optional<T>& out) {
    const auto* value = find(key, alias);
    if (value && !value->is_null()) match_choice(*value, choices, out);
  }
  template <class T>
  void choice(std::string_view key, std::string_view alias,
              std::initializer_list<std::pair<std::string_view, T>> choices, T& out) {
    std::optional<T> read;
    if (const auto* value = find(key, alias)) match_choice(*value, choices, read);
    if (read) out = *read;
  }

  // Records "invalid type for `{found key}`: expected {kind}, found {JSON type}".
  void fail_kind(const nlohmann::json& value, std::string_view kind);
  // Records "invalid value for `{found key}`: {reason}".
  void fail_value(std::string_view reason);
  void fail(std::string message);
  bool failed() const { return error_.has_value(); }
  base::Result<void> result() const;

 private:
  template <class T>
  void match_choice(const nlohmann::json& value, std::initializer_list<std::pair<std::string_view, T>> choices,
                    std::optional<T>& out) {
    std::string names;
    for (const auto& [name, choice] : choices) {
      if (value.is_string() && value.get_ref<const std::string&>() == name) {
        out = choice;
        return;
      }
      names += names.empty() ? "one of `" : ", `";
      names += name;
      names += '`';
    }
    if (value.is_string()) return fail_value("expected " + names);
    fail_kind(value, names);
  }

  const nlohmann::json& object_;
  std::optional<base::Error> error_;
  std::string found_key_;
};

}  // namespace pane
