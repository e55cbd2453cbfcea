/*
 * Turns menu text into GTK's forms. parse_accelerator splits on "+", reads each token but the last
 * as a modifier and the last as the key, and fails as a whole on any unknown token;
 * gtk_mnemonic_label rewrites "&" mnemonics into GTK's "_" ones in one pass.
 */
#include "pane/core/accelerator.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gdk/gdk.h>

#include "base/ascii.hpp"

namespace pane {

namespace {

std::optional<unsigned> modifier_of(std::string_view token) {
  // Keys must stay lower case, because each token is lowered before the lookup.
  static const std::map<std::string, unsigned, std::less<>> modifiers = {
      {"cmdorctrl", GDK_CONTROL_MASK}, {"commandorcontrol", GDK_CONTROL_MASK},
      {"ctrl", GDK_CONTROL_MASK},      {"control", GDK_CONTROL_MASK},
      {"shift", GDK_SHIFT_MASK},       {"alt", GDK_MOD1_MASK},
      {"option", GDK_MOD1_MASK},       {"super", GDK_SUPER_MASK},
      {"cmd", GDK_SUPER_MASK},         {"command", GDK_SUPER_MASK},
      {"meta", GDK_SUPER_MASK},
  };
  auto found = modifiers.find(base::ascii_lowercase(token));
  if (found == modifiers.end()) return std::nullopt;
  return found->second;
}

std::optional<unsigned> keyval_of(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // Control characters, space, DEL and any byte above 0x7f are rejected, so only printable ASCII
    // reaches gdk_unicode_to_keyval.
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
    // GTK matches accelerators on the lower-case key; Shift is a modifier of its own.
    return gdk_unicode_to_keyval(static_cast<unsigned char>(base::to_ascii_lower(static_cast<char>(c))));
  }
  static const std::map<std::string, unsigned, std::less<>> named = {
      {"space", GDK_KEY_space},         {"tab", GDK_KEY_Tab},          {"enter", GDK_KEY_Return},
      {"return", GDK_KEY_Return},       {"escape", GDK_KEY_Escape},    {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},    {"del", GDK_KEY_Delete},
      {"insert", GDK_KEY_Insert},       {"home", GDK_KEY_Home},        {"end", GDK_KEY_End},
      {"pageup", GDK_KEY_Page_Up},      {"pagedown", GDK_KEY_Page_Down}, {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down},           {"left", GDK_KEY_Left},        {"right", GDK_KEY_Right},
      {"arrowup", GDK_KEY_Up},          {"arrowdown", GDK_KEY_Down},   {"arrowleft", GDK_KEY_Left},
      {"arrowright", GDK_KEY_Right},    {"plus", GDK_KEY_plus},
  };
  std::string name = base::ascii_lowercase(token);
  if (auto found = named.find(name); found != named.end()) return found->second;
  // Function keys "f1" to "f24": "F12" gives GDK_KEY_F1 + 11, while "f0", "f25" and "f123" fall
  // through to nothing; the three-character limit keeps stoi away from long digit strings.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), base::is_ascii_digit)) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + static_cast<unsigned>(number - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  // Empty tokens are kept: "Ctrl++" gives "Ctrl", "", "", and an empty text gives one empty token,
  // which keyval_of rejects.
  while (true) {
    auto plus = text.find('+', at);
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(at));
      break;
    }
    tokens.push_back(text.substr(at, plus - at));
    at = plus + 1;
  }
  // "Ctrl++" names the plus key itself.
  if (tokens.size() >= 3 && tokens.back().empty() && tokens[tokens.size() - 2].empty()) {
    tokens.pop_back();
    tokens.back() = "+";
  }
  Accelerator accelerator;
  // A repeated modifier only ORs into the mask again, so "Ctrl+Control+R" equals "Ctrl+R".
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto modifier = modifier_of(tokens[i]);
    if (!modifier) return std::nullopt;
    accelerator.modifiers |= *modifier;
  }
  auto key = keyval_of(tokens.back());
  if (!key) return std::nullopt;
  accelerator.keyval = *key;
  return accelerator;
}

std::string gtk_mnemonic_label(std::string_view label) {
  std::string result;
  bool marked = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    // Doubled so GTK shows the underscore instead of taking it as a mnemonic.
    if (c == '_') {
      result += "__";
    } else if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      result += '&';
      ++i;
    } else if (c == '&' && i + 1 < label.size() && !marked) {
      result += '_';
      marked = true;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace pane
