#pragma once
// Native menus: a tree of items that the menu facility keeps, shown as a GtkMenuBar at the top of a
// window's content box. The tree is plain data; toolkit widgets are made per window when a menu is set.
// Building the tree may happen on any thread; set_app_menu and app_menu are for the main thread only
// (from elsewhere, post the call there); handlers run on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pane/core/accelerator.hpp"
#include "pane/core/app.hpp"
#include "pane/core/context.hpp"
#include "pane/core/plugin.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace pane {

enum class PredefinedMenuItemKind {
  separator,
  cut,
  copy,
  paste,
  select_all,
  quit,
  about,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  hide,
  close_window,
};

// What the About item's dialog shows; absent fields are left out.
struct AboutDetails {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
  std::optional<WindowIcon> icon;
};

struct MenuNode;
// A shared reference to an item or a submenu of a tree.
using MenuItem = std::shared_ptr<const MenuNode>;

struct MenuNode {
  enum class Type { text, predefined, submenu };
  Type type = Type::text;
  std::string id;     // a text item's id is the caller's; the facility makes the others
  std::string label;  // with "&" mnemonics; a submenu's title
  bool enabled = true;
  std::optional<Accelerator> accelerator;  // text items only
  PredefinedMenuItemKind kind = PredefinedMenuItemKind::separator;
  std::optional<AboutDetails> about;
  std::vector<MenuItem> items;  // a submenu's
};

struct Menu {
  std::string id;
  std::vector<MenuItem> submenus;
};
using MenuRef = std::shared_ptr<const Menu>;

struct MenuActivation {
  std::string id;
};
using MenuEventHandler = std::function<void(const ApplicationHandle&, const MenuActivation&)>;

// The default label of a predefined kind, or nothing for kinds without one (the separator).
std::optional<std::string_view> default_label(PredefinedMenuItemKind kind);
// Whether the facility gives the kind an entry on screen.
bool shown_on_screen(PredefinedMenuItemKind kind);

base::Result<MenuItem> new_menu_item(const ApplicationHandle& app, std::string id, std::string label, bool enabled,
                                     std::optional<std::string_view> accelerator);
base::Result<MenuItem> new_predefined_menu_item(const ApplicationHandle& app, PredefinedMenuItemKind kind,
                                                std::optional<std::string> label,
                                                std::optional<AboutDetails> about_details = std::nullopt);
base::Result<MenuItem> new_submenu(const ApplicationHandle& app, std::string title, bool enabled,
                                   std::vector<MenuItem> items);
base::Result<MenuRef> new_menu(const ApplicationHandle& app, std::vector<MenuItem> submenus);

// Makes `menu` the application menu: the earlier one comes off every window that shows it, then every
// window that shows the application menu or has no menu gets this one. Fails when a window has no place
// for a menu bar. Windows made later do not get it. Main thread.
base::Result<void> set_app_menu(const ApplicationHandle& app, MenuRef menu);
// The application menu, if one is set. Main thread.
MenuRef app_menu(const ApplicationHandle& app);

// Any thread. Handlers are called in the order added, for every activation of a text item.
void on_menu_event(const ApplicationHandle& app, MenuEventHandler handler);

// For page menus (menu_commands.cpp): while `covered`, the window's menu (the application menu) is hidden and
// its accelerators are off, so that a page's menu bar stands in its place. Main thread.
void cover_window_menu(const ApplicationHandle& app, std::string_view window_label, bool covered);
// The entry that a predefined item shows, or null for the kinds that have none on screen. Main thread.
GtkWidget* new_predefined_entry(const MenuNode& node, GtkWindow* about_parent);
// The menu facility's page commands ("plugin:menu|..."), registered by the facility.
std::vector<std::pair<std::string, Plugin::CommandHandler>> page_menu_commands();

// The facility itself, for make_facilities.
std::unique_ptr<Plugin> make_menu_facility();

}  // namespace pane
