#pragma once
// The text forms of menu items: accelerators ("CmdOrCtrl+Shift+R") and labels with "&" mnemonics, turned
// into what GTK takes. Pure: no display needed; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace pane {

// A key with its GDK modifier mask, as GTK accelerators take them.
struct Accelerator {
  unsigned keyval = 0;
  unsigned modifiers = 0;
};

// "CmdOrCtrl+Shift+R": modifier names and one key joined by "+", names in any case. CmdOrCtrl (and
// CommandOrControl, Ctrl, Control) is Control here; Cmd, Command, Super and Meta are Super; Alt and
// Option are Alt. Nothing when the text does not parse.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// "&" marks the mnemonic letter and "&&" is a literal "&"; GTK marks it with "_", so "_" is doubled.
std::string gtk_mnemonic_label(std::string_view label);

}  // namespace pane
