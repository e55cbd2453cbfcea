// The menu facility: accelerator texts, mnemonics, and menus on a real window under the test display,
// read back from the GTK widget tree.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "pane/core/app_core.hpp"
#include "pane/core/menu.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/menu_window.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

using pane::PredefinedMenuItemKind;
using test_support::children;

// "Control+Shift+r": the modifiers in a fixed order, then GDK's name of the key.
std::optional<std::string> accelerator_name(std::string_view text) {
  // A text that does not parse gives nothing, which the cases expect as nullopt.
  auto accelerator = pane::parse_accelerator(text);
  if (!accelerator) return std::nullopt;
  std::string name;
  // Modifiers are written in a fixed order whatever the text's order, so "Option+Cmd+F12" becomes
  // "Alt+Super+F12".
  for (auto [mask, word] : {std::pair{GDK_CONTROL_MASK, "Control+"}, std::pair{GDK_SHIFT_MASK, "Shift+"},
                            std::pair{GDK_MOD1_MASK, "Alt+"}, std::pair{GDK_SUPER_MASK, "Super+"}})
    if (accelerator->modifiers & mask) name += word;
  // gdk_keyval_name can return null; "?" stands in so the comparison still fails readably.
  const char* key = gdk_keyval_name(accelerator->keyval);
  return name + (key ? key : "?");
}

TEST(MenuAcceleratorTest, TextsParseIntoGtkAcceleratorsOrNothing) {
  // These cases show what the parser accepts. CmdOrCtrl, Ctrl and any letter case mean Control;
  // Cmd means Super and Option means Alt. Letters come back lowercase, and "Ctrl++" is the plus
  // key. It refuses an empty key, a lone modifier, unknown modifiers, two-letter keys, F25, a key
  // before its modifier, and a doubled plus.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"CmdOrCtrl+U", "Control+u"},
      {"CmdOrCtrl+,", "Control+comma"},
      {"CmdOrCtrl+Shift+R", "Control+Shift+r"},
      {"CmdOrCtrl+R", "Control+r"},
      {"commandorcontrol+shift+r", "Control+Shift+r"},
      {"Ctrl+Alt+Delete", "Control+Alt+Delete"},
      {"Option+Cmd+F12", "Alt+Super+F12"},
      {"F5", "F5"},
      {"Shift+PageDown", "Shift+Page_Down"},
      {"Ctrl++", "Control+plus"},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"Hyper+U", std::nullopt},
      {"CmdOrCtrl+UU", std::nullopt},
      {"F25", std::nullopt},
      {"U+CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl++U", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(accelerator_name(text), expected) << "\"" << text << "\"";
}

TEST(MenuMnemonicTest, AmpersandMarksTheMnemonicAndUnderscoresStayVisible) {
  // The first '&' becomes GTK's '_' and "&&" gives a literal '&'. Each '_' is doubled so that it
  // shows. A later '&', like a trailing one, stays as it is, so "&One &Two" gives "_One &Two".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"Cu&t", "Cu_t"},           {"Select &All", "Select _All"}, {"Save && Quit", "Save & Quit"},
      {"snake_case", "snake__case"}, {"&One &Two", "_One &Two"},   {"Trailing&", "Trailing&"},
      {"Upload\u2026", "Upload\u2026"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(pane::gtk_mnemonic_label(label), expected) << label;
}

// What one entry of a menu shows.
struct Entry {
  std::string label;  // as GTK holds it, "-" for a separator
  // Zero key and mods mean no accelerator, so {"-"} and {"About This"} compare with the zero
  // defaults.
  guint accel_key = 0;
  GdkModifierType accel_mods = GdkModifierType(0);
  friend bool operator==(const Entry&, const Entry&) = default;
  // gtest prints with this when two entry lists differ.
  friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.label << ", " << e.accel_key << ", " << e.accel_mods << "}";
  }
};

class MenuWindowTest : public test_support::MenuWindowFixture {
 protected:
  void SetUp() override {
    // Every test here reads real widgets, so SetUp skips without a display.
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    app_ = pane::testing::make_detached_app();
    ASSERT_NO_FATAL_FAILURE(open_main_window());
    // Only activations of text items reach this list.
    pane::on_menu_event(app_, [this](const pane::ApplicationHandle&, const pane::MenuActivation& activation) {
      activations_.push_back(activation.id);
    });
  }

  // Items made here are always enabled. A text that does not parse leaves the item without an
  // accelerator.
  pane::MenuItem text(std::string id, std::string label, std::optional<std::string_view> accelerator = {}) {
    return *pane::new_menu_item(app_, std::move(id), std::move(label), true, accelerator);
  }
  pane::MenuItem predefined(PredefinedMenuItemKind kind, std::optional<std::string> label = {},
                            std::optional<pane::AboutDetails> about = {}) {
    return *pane::new_predefined_menu_item(app_, kind, std::move(label), std::move(about));
  }
  // Each pair becomes an enabled submenu with that title, and the submenus are put in one Menu in
  // order.
  pane::MenuRef menu(std::vector<std::pair<std::string, std::vector<pane::MenuItem>>> submenus) {
    std::vector<pane::MenuItem> made;
    for (auto& [title, items] : submenus) made.push_back(*pane::new_submenu(app_, title, true, std::move(items)));
    return *pane::new_menu(app_, std::move(made));
  }

  // The menu bars packed in the window's content box.
  std::vector<GtkWidget*> menu_bars() {
    std::vector<GtkWidget*> bars;
    for (auto* child : children(box_))
      if (GTK_IS_MENU_BAR(child)) bars.push_back(child);
    return bars;
  }
  // This records a failure unless exactly one bar exists, and answers null when there is none.
  GtkWidget* only_bar() {
    auto bars = menu_bars();
    EXPECT_EQ(bars.size(), 1u);
    return bars.empty() ? nullptr : bars[0];
  }
  // Titles come back in GTK's form, with the '_' marker, e.g. "_File".
  std::vector<std::string> titles() {
    std::vector<std::string> result;
    if (auto* bar = only_bar())
      for (auto* item : children(bar)) result.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    return result;
  }
  // at() throws when a submenu or position is out of range.
  GtkWidget* entry_widget(std::size_t submenu, std::size_t position) {
    auto submenus = children(only_bar());
    auto items = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenus.at(submenu))));
    return items.at(position);
  }
  std::vector<Entry> entries(std::size_t submenu) {
    std::vector<Entry> result;
    auto submenus = children(only_bar());
    for (auto* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenus.at(submenu))))) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        result.push_back({"-"});
        continue;
      }
      // The label is in GTK mnemonic form, such as "_Open…".
      Entry entry{gtk_menu_item_get_label(GTK_MENU_ITEM(item))};
      // Shown keys are either the label's own text or those of an accelerator on the item.
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), &entry.accel_key,
                                &entry.accel_mods);
      // A bound accelerator is found through the item's closures. Its key in the closure's group
      // overrides what the label showed.
      GList* closures = gtk_widget_list_accel_closures(item);
      for (GList* at = closures; at; at = at->next) {
        auto* closure = static_cast<GClosure*>(at->data);
        GtkAccelKey* key = gtk_accel_group_find(
            gtk_accel_group_from_accel_closure(closure),
            [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean { return candidate == wanted; },
            closure);
        if (key) entry.accel_key = key->accel_key, entry.accel_mods = key->accel_mods;
      }
      // Only the list is freed; the closures belong to the item.
      g_list_free(closures);
      result.push_back(entry);
    }
    return result;
  }
  bool press(guint key, GdkModifierType mods) { return gtk_accel_groups_activate(G_OBJECT(window_), key, mods); }

  std::vector<std::string> activations_;
};

TEST_F(MenuWindowTest, PredefinedKindsAreShownOrLeftOutAndEditKeysAreTextOnly) {
  // The File list also holds quit, undo and close_window, which the entries check expects to be
  // left out here.
  auto bar = menu({{"&File",
                    {text("open", "&Open\u2026", "CmdOrCtrl+O"), predefined(PredefinedMenuItemKind::separator),
                     predefined(PredefinedMenuItemKind::quit, "Quit"), predefined(PredefinedMenuItemKind::undo),
                     predefined(PredefinedMenuItemKind::close_window)}},
                   {"Edit",
                    {predefined(PredefinedMenuItemKind::cut), predefined(PredefinedMenuItemKind::copy),
                     predefined(PredefinedMenuItemKind::paste), predefined(PredefinedMenuItemKind::select_all)}},
                   {"Help", {predefined(PredefinedMenuItemKind::about, "About This")}}});
  ASSERT_TRUE(pane::set_app_menu(app_, bar));

  EXPECT_EQ(children(box_).front(), only_bar()) << "the bar sits above the webview";
  EXPECT_EQ(titles(), (std::vector<std::string>{"_File", "Edit", "Help"}));
  // File shows only Open and the separator: quit, undo and close_window are left out.
  EXPECT_EQ(entries(0), (std::vector<Entry>{{"_Open\u2026", GDK_KEY_o, GDK_CONTROL_MASK}, {"-"}}));
  EXPECT_EQ(entries(1), (std::vector<Entry>{{"Cu_t", GDK_KEY_x, GDK_CONTROL_MASK},
                                            {"_Copy", GDK_KEY_c, GDK_CONTROL_MASK},
                                            {"_Paste", GDK_KEY_v, GDK_CONTROL_MASK},
                                            {"Select _All", GDK_KEY_a, GDK_CONTROL_MASK}}));
  EXPECT_EQ(entries(2), (std::vector<Entry>{{"About This"}}));

  // The editing keys belong to the page; the menu takes only the text items' accelerators.
  for (guint key : {GDK_KEY_x, GDK_KEY_c, GDK_KEY_v, GDK_KEY_a}) EXPECT_FALSE(press(key, GDK_CONTROL_MASK)) << key;
  gtk_menu_item_activate(GTK_MENU_ITEM(entry_widget(1, 1)));
  EXPECT_TRUE(activations_.empty());
}

TEST_F(MenuWindowTest, TextItemsDeliverTheirIdByChoiceAndByAccelerator) {
  auto bar = menu({{"File",
                    {text("upload", "Upload", "CmdOrCtrl+U"), text("settings", "Settings", "CmdOrCtrl+,"),
                     text("plain", "Plain"), text("broken", "Broken", "CmdOrCtrl+Nope")}},
                   {"View", {text("force_reload", "Force Reload", "CmdOrCtrl+Shift+R")}}});
  ASSERT_TRUE(pane::set_app_menu(app_, bar));

  EXPECT_TRUE(press(GDK_KEY_u, GDK_CONTROL_MASK));
  EXPECT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
  // Shift+R needs both modifiers; Control+r alone is not bound.
  EXPECT_TRUE(press(GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  EXPECT_FALSE(press(GDK_KEY_r, GDK_CONTROL_MASK));
  gtk_menu_item_activate(GTK_MENU_ITEM(entry_widget(0, 2)));
  gtk_menu_item_activate(GTK_MENU_ITEM(entry_widget(0, 3)));
  // The three presses come first, then the two entries chosen by hand, in that order.
  EXPECT_EQ(activations_, (std::vector<std::string>{"upload", "settings", "force_reload", "plain", "broken"}));
  EXPECT_EQ(entries(0).at(3), (Entry{"Broken"})) << "an accelerator that does not parse leaves the item without one";
}

TEST_F(MenuWindowTest, NewAppMenuReplacesTheEarlierOne) {
  ASSERT_TRUE(pane::set_app_menu(app_, menu({{"First", {text("first", "First", "CmdOrCtrl+F")}}})));
  ASSERT_TRUE(pane::set_app_menu(app_, menu({{"Second", {text("second", "Second", "CmdOrCtrl+S")}}})));

  EXPECT_EQ(menu_bars().size(), 1u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Second"}));
  // Replacing the bar also drops its accelerator group, not only its widget.
  EXPECT_FALSE(press(GDK_KEY_f, GDK_CONTROL_MASK)) << "the earlier menu's accelerator went with it";
  EXPECT_TRUE(press(GDK_KEY_s, GDK_CONTROL_MASK));
  EXPECT_EQ(activations_, (std::vector<std::string>{"second"}));
}

TEST_F(MenuWindowTest, AboutOpensAModalDialogWithTheDetailsAndDestroysItWhenClosed) {
  pane::AboutDetails details;
  details.name = "Example";
  details.version = "1.2.3";
  details.copyright = "(c) Example Makers";
  details.website = "https://example.test";
  details.website_label = "example.test";
  ASSERT_TRUE(pane::set_app_menu(app_, menu({{"Help", {predefined(PredefinedMenuItemKind::about, {}, details)}}})));
  // With no label given, About shows "_About", and no keys.
  EXPECT_EQ(entries(0), (std::vector<Entry>{{"_About"}}));

  struct Seen {
    std::string name, version, copyright, website, website_label;
    // Each default is the opposite of what the checks expect, so a callback that never ran fails
    // them.
    bool modal = false, resizable = true, has_authors = true, has_comments = true;
  } seen;
  // The helper is given the About entry and a callback that reads the dialog's fields. They are
  // read there because the dialog is gone once the helper returns, as the toplevel check shows.
  ASSERT_TRUE(test_support::read_about_dialog(GTK_MENU_ITEM(entry_widget(0, 0)), [&](GtkAboutDialog* about) {
    seen.name = gtk_about_dialog_get_program_name(about);
    seen.version = gtk_about_dialog_get_version(about);
    seen.copyright = gtk_about_dialog_get_copyright(about);
    seen.website = gtk_about_dialog_get_website(about);
    seen.website_label = gtk_about_dialog_get_website_label(about);
    seen.modal = gtk_window_get_modal(GTK_WINDOW(about));
    seen.resizable = gtk_window_get_resizable(GTK_WINDOW(about));
    // Neither authors nor comments were given, so both read null.
    seen.has_authors = gtk_about_dialog_get_authors(about) != nullptr;
    seen.has_comments = gtk_about_dialog_get_comments(about) != nullptr;
  }));
  EXPECT_EQ(seen.name, "Example");
  EXPECT_EQ(seen.version, "1.2.3");
  EXPECT_EQ(seen.copyright, "(c) Example Makers");
  EXPECT_EQ(seen.website, "https://example.test");
  EXPECT_EQ(seen.website_label, "example.test");
  EXPECT_TRUE(seen.modal);
  EXPECT_FALSE(seen.resizable);
  EXPECT_FALSE(seen.has_authors);
  EXPECT_FALSE(seen.has_comments);
  GList* windows = gtk_window_list_toplevels();
  // No About dialog is left among the toplevel windows.
  for (GList* at = windows; at; at = at->next) EXPECT_FALSE(GTK_IS_ABOUT_DIALOG(at->data)) << "the dialog is destroyed";
  g_list_free(windows);
  EXPECT_TRUE(activations_.empty()) << "the about entry is not a text item";
}

}  // namespace
