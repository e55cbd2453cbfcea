/*
 * Keeps the native application menu and the handlers for its choices, as the plugin named "menu".
 * The public functions build plain MenuNode trees; predefined items, submenus and menus take their
 * ids from one atomic counter. set_app_menu turns a tree into a GtkMenuBar per window through
 * Builder and records each bar as a ShownMenu under the window's label. Activating a text entry
 * goes from its signal, through the core found by a weak reference, back to this plugin, which
 * calls every handler with the item's id. The page menus of menu_commands.cpp reuse
 * predefined_entry and hide a window's bar through cover.
 */
#include "pane/core/menu.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

// The facility's state: the application menu, what each window shows, and the handlers.
class MenuFacility final : public Plugin {
 public:
  // The page commands come from page_menu_commands, which makes one shared state for the list it
  // returns, so each facility has its own page menus and bars.
  MenuFacility() {
    for (auto& [name, handler] : page_menu_commands()) add_command(std::move(name), std::move(handler));
  }
  // Takes the bar and accelerator group off every window still showing a menu; take_off
  // disconnects each window's destroy handler, so no window calls back into the facility after it
  // goes.
  ~MenuFacility() override {
    for (auto& [label, shown] : windows_) take_off(shown);
  }
  std::string_view name() const override { return "menu"; }

  // Atomic, so trees may be built on any thread; the counter starts at 0 and is raised before use,
  // so the first id is "__pane_menu_1".
  std::string next_id() { return fmt::format("__pane_menu_{}", ++last_id_); }

  // Any thread: handlers_lock_ is the only guard of handlers_.
  void add_handler(MenuEventHandler handler) {
    std::lock_guard lock(handlers_lock_);
    handlers_.push_back(std::move(handler));
  }

  // Handlers run in the order they were added; one added during this call is not in the copy and
  // first runs on the next activation.
  void deliver(const ApplicationHandle& app, const MenuActivation& activation) {
    std::vector<MenuEventHandler> handlers;
    {
      // Called outside the lock, so a handler may add handlers.
      std::lock_guard lock(handlers_lock_);
      handlers = handlers_;
    }
    for (const auto& handler : handlers) handler(app, activation);
  }

  // First takes the application menu off every window that shows it and drops those records, then
  // puts the new menu on each webview that has a window and no record. A window without a box for
  // the bar stops the loop with an error; windows reached before it keep the new menu, and
  // app_menu_ already names it.
  base::Result<void> set_app_menu(AppCore& core, MenuRef menu) {
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (it->second.is_app_menu) {
        take_off(it->second);
        // erase returns the next iterator, which keeps the loop valid while records are dropped.
        it = windows_.erase(it);
      } else {
        ++it;
      }
    }
    app_menu_ = menu;
    for (const auto& [label, webview] : core.webviews) {
      // A webview without a window has nowhere to show a bar; a label still in windows_ keeps what
      // it shows.
      if (!webview->window() || windows_.contains(label)) continue;
      auto shown = put_on(core, *webview, menu);
      if (!shown) return std::unexpected(shown.error());
      // Marks the record so that the next set_app_menu takes this bar off again.
      shown->is_app_menu = true;
      windows_[label] = *shown;
    }
    return {};
  }

  MenuRef app_menu() const { return app_menu_; }

  // Does nothing for a window without a record or when the state is already the one asked for, so
  // the accelerator group is never added or removed twice. Hiding the bar alone would leave its
  // shortcuts working, so the group comes off the window as well.
  void cover(std::string_view label, bool covered) {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end() || found->second.covered == covered) return;
    ShownMenu& shown = found->second;
    shown.covered = covered;
    if (covered) {
      gtk_widget_hide(shown.bar);
      gtk_window_remove_accel_group(shown.window, shown.accel_group.get());
    } else {
      gtk_widget_show(shown.bar);
      gtk_window_add_accel_group(shown.window, shown.accel_group.get());
    }
  }

  // The entry of a predefined item on screen, or null for the kinds that have none here.
  static GtkWidget* predefined_entry(const MenuNode& node, GtkWindow* window) {
    // Kinds such as quit or undo get no widget at all; callers skip the null.
    if (!shown_on_screen(node.kind)) return nullptr;
    if (node.kind == PredefinedMenuItemKind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(node.label).c_str());
    // The dialog's details and parent travel with the signal in a UserData that is freed with the
    // closure, that is, when the entry goes.
    if (node.kind == PredefinedMenuItemKind::about) {
      g_signal_connect_data(item, "activate", G_CALLBACK(on_about),
                            base::UserData<AboutRequest>::make({node.about.value_or(AboutDetails{}), window}),
                            base::UserData<AboutRequest>::destroy_closure, GConnectFlags{});
      return item;
    }
    // The editing entries show their keys as text only: the presses go on to the page, which edits.
    unsigned key = node.kind == PredefinedMenuItemKind::cut    ? GDK_KEY_x
                   : node.kind == PredefinedMenuItemKind::copy ? GDK_KEY_c
                   : node.kind == PredefinedMenuItemKind::paste ? GDK_KEY_v
                                                                : GDK_KEY_a;
    // Sets only the text shown beside the label; no accelerator group is involved, so the menu
    // does not catch the keys. The last case, Ctrl+A, is for select_all, the only other kind
    // shown_on_screen admits.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, GDK_CONTROL_MASK);
    return item;
  }

 private:
  // One window's bar: the tree it shows, the window, the bar widget, and the accelerator group
  // this record holds a reference to.
  struct ShownMenu {
    MenuRef menu;
    bool is_app_menu = false;
    GtkWindow* window = nullptr;
    GtkWidget* bar = nullptr;
    base::GRef<GtkAccelGroup> accel_group;
    bool covered = false;  // a page's menu bar stands in its place
  };

  // Fails before making anything when the webview's content box is missing or is not a GtkBox. The
  // group is adopted by the record, so it lives as long as the record. The bar is packed and then
  // moved to index 0, so it sits above whatever the box already holds. The returned record's
  // is_app_menu is false; the caller sets it.
  base::Result<ShownMenu> put_on(AppCore& core, Webview& webview, const MenuRef& menu) {
    GtkWidget* box = webview.content_box();
    if (!box || !GTK_IS_BOX(box))
      return base::error(fmt::format("the window {} has no place for a menu bar", webview.label()));
    ShownMenu shown{menu, false, webview.window(), gtk_menu_bar_new(),
                    base::GRef<GtkAccelGroup>::adopt(gtk_accel_group_new())};
    gtk_window_add_accel_group(shown.window, shown.accel_group.get());
    Builder builder{core.weak_from_this(), shown.window, shown.accel_group.get()};
    for (const auto& submenu : menu->submenus) builder.append(GTK_MENU_SHELL(shown.bar), *submenu);
    gtk_box_pack_start(GTK_BOX(box), shown.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), shown.bar, 0);
    gtk_widget_show_all(shown.bar);
    // The window's destroy drops this window's record; take_off disconnects the handler by
    // function and this.
    g_signal_connect(shown.window, "destroy", G_CALLBACK(on_window_destroyed), this);
    return shown;
  }

  // Disconnects the window's destroy handler first, so a later destroy of the window does not look
  // for a record that is being dropped. A covered record's group is already off the window (see
  // cover), so it is removed only when uncovered. The record itself stays; callers erase it.
  void take_off(ShownMenu& shown) {
    g_signal_handlers_disconnect_by_func(shown.window, reinterpret_cast<gpointer>(on_window_destroyed), this);
    gtk_widget_destroy(shown.bar);
    if (!shown.covered) gtk_window_remove_accel_group(shown.window, shown.accel_group.get());
  }

  // The window's widgets go with it; only the record (and our accelerator group reference) is left.
  static void on_window_destroyed(GtkWidget* window, MenuFacility* self) {
    // Matches by window pointer and erases the first record found; returning at once keeps the
    // erased iterator from being advanced.
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
      if (GTK_WIDGET(it->second.window) != window) continue;
      self->windows_.erase(it);
      return;
    }
  }

  // Kept with each text entry's activate signal; the weak reference makes a choice do nothing once
  // the core is gone.
  struct Activation {
    std::weak_ptr<AppCore> core;
    std::string id;
  };

  struct AboutRequest {
    AboutDetails details;
    GtkWindow* parent;
  };

  // Builds the widgets of one window's tree. Every submenu and accelerator uses that window's one
  // group, and About dialogs are made transient for the window.
  struct Builder {
    std::weak_ptr<AppCore> core;
    GtkWindow* window;
    GtkAccelGroup* accel_group;

    void append(GtkMenuShell* shell, const MenuNode& node) {
      if (GtkWidget* widget = make(node)) gtk_menu_shell_append(shell, widget);
    }

    // Submenus recurse through append, so a nested tree becomes nested GtkMenus; a node for which
    // make returns null is left out of its shell.
    GtkWidget* make(const MenuNode& node) {
      switch (node.type) {
        case MenuNode::Type::submenu: {
          GtkWidget* item = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(node.label).c_str());
          GtkWidget* menu = gtk_menu_new();
          gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
          for (const auto& child : node.items) append(GTK_MENU_SHELL(menu), *child);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
          gtk_widget_set_sensitive(item, node.enabled);
          return item;
        }
        case MenuNode::Type::text: {
          GtkWidget* item = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(node.label).c_str());
          gtk_widget_set_sensitive(item, node.enabled);
          // Each entry's closure carries the core and the item's id, and frees them when the
          // closure goes.
          g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                                base::UserData<Activation>::make({core, node.id}),
                                base::UserData<Activation>::destroy_closure, GConnectFlags{});
          // The shortcut goes into the window's group, so it works while the bar is shown and
          // uncovered; GTK_ACCEL_VISIBLE also shows it on the entry.
          if (node.accelerator)
            gtk_widget_add_accelerator(item, "activate", accel_group, node.accelerator->keyval,
                                       static_cast<GdkModifierType>(node.accelerator->modifiers), GTK_ACCEL_VISIBLE);
          return item;
        }
        case MenuNode::Type::predefined:
          return make_predefined(node);
      }
      // Reached only for a type outside the three named, which then shows nothing.
      return nullptr;
    }

    GtkWidget* make_predefined(const MenuNode& node) { return predefined_entry(node, window); }
  };

  // Finds the facility again by name through the live core rather than holding a pointer to it;
  // without a menu plugin the choice is dropped.
  static void on_activate(GtkMenuItem*, Activation* activation) {
    auto core = activation->core.lock();
    if (!core) return;
    ApplicationHandle app(core);
    auto* facility = dynamic_cast<MenuFacility*>(core->find_plugin("menu"));
    if (facility) facility->deliver(app, MenuActivation{activation->id});
  }

  static void on_about(GtkMenuItem*, AboutRequest* request) {
    const AboutDetails& details = request->details;
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    // Each field is set only when present, so absent ones keep GTK's defaults.
    if (details.name) gtk_about_dialog_set_program_name(about, details.name->c_str());
    if (details.version) gtk_about_dialog_set_version(about, details.version->c_str());
    if (details.copyright) gtk_about_dialog_set_copyright(about, details.copyright->c_str());
    if (details.website) gtk_about_dialog_set_website(about, details.website->c_str());
    if (details.website_label) gtk_about_dialog_set_website_label(about, details.website_label->c_str());
    if (details.comments) gtk_about_dialog_set_comments(about, details.comments->c_str());
    if (details.license) gtk_about_dialog_set_license(about, details.license->c_str());
    if (details.authors) {
      // GTK takes a null-terminated array; the strings belong to details, which live as long as
      // this request.
      std::vector<const char*> authors;
      for (const auto& author : *details.authors) authors.push_back(author.c_str());
      authors.push_back(nullptr);
      gtk_about_dialog_set_authors(about, authors.data());
    }
    // The logo is used only when the data holds exactly width × height × 4 bytes (8-bit RGBA),
    // e.g. 1024 bytes for 16 × 16; a zero width or a wrong size leaves the dialog without a logo.
    if (details.icon && details.icon->width &&
        details.icon->pixels.size() == std::size_t{details.icon->width} * details.icon->height * 4) {
      // The pixbuf reads the request's own pixels with no destroy function, so those pixels must
      // outlive it; the dialog that holds it is destroyed before this function returns.
      auto logo = base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
          details.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(details.icon->width),
          static_cast<int>(details.icon->height), static_cast<int>(details.icon->width * 4), nullptr, nullptr));
      gtk_about_dialog_set_logo(about, logo.get());
    }
    if (request->parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), request->parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    // Runs a nested main loop until the dialog is answered or closed, then destroys it; being
    // modal and transient, it blocks its parent meanwhile.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  // Shared by every thread that builds trees.
  std::atomic<std::uint64_t> last_id_ = 0;
  std::mutex handlers_lock_;
  std::vector<MenuEventHandler> handlers_;
  // Main thread only.
  MenuRef app_menu_;
  std::map<std::string, ShownMenu> windows_;  // by window label
};

// The public functions reach the facility through the core by name; an application without it ends
// the process instead of failing.
MenuFacility& facility_of(const ApplicationHandle& app) {
  auto* facility = dynamic_cast<MenuFacility*>(app.core().find_plugin("menu"));
  if (!facility) base::fatal("the menu facility is not part of the application");
  return *facility;
}

// Only the handle's emptiness is checked; the constructors below may run on any thread.
base::Result<void> check_app(const ApplicationHandle& app) {
  if (!app) return base::error("menu operation without an application");
  return {};
}

}  // namespace

// "&" marks the mnemonic letter; fullscreen has none, and the separator has no label at all.
std::optional<std::string_view> default_label(PredefinedMenuItemKind kind) {
  switch (kind) {
    case PredefinedMenuItemKind::separator: return std::nullopt;
    case PredefinedMenuItemKind::cut: return "Cu&t";
    case PredefinedMenuItemKind::copy: return "&Copy";
    case PredefinedMenuItemKind::paste: return "&Paste";
    case PredefinedMenuItemKind::select_all: return "Select &All";
    case PredefinedMenuItemKind::quit: return "&Quit";
    case PredefinedMenuItemKind::about: return "&About";
    case PredefinedMenuItemKind::undo: return "&Undo";
    case PredefinedMenuItemKind::redo: return "&Redo";
    case PredefinedMenuItemKind::minimize: return "&Minimize";
    case PredefinedMenuItemKind::maximize: return "Ma&ximize";
    case PredefinedMenuItemKind::fullscreen: return "Toggle Full Screen";
    case PredefinedMenuItemKind::hide: return "&Hide";
    case PredefinedMenuItemKind::close_window: return "C&lose Window";
  }
  // Reached only for a value outside the enum.
  return std::nullopt;
}

// Six kinds get an entry on screen; the other eight make no widget, in the application menu and in
// page menus alike.
bool shown_on_screen(PredefinedMenuItemKind kind) {
  switch (kind) {
    case PredefinedMenuItemKind::separator:
    case PredefinedMenuItemKind::cut:
    case PredefinedMenuItemKind::copy:
    case PredefinedMenuItemKind::paste:
    case PredefinedMenuItemKind::select_all:
    case PredefinedMenuItemKind::about:
      return true;
    default:
      return false;
  }
}

// A text item keeps the caller's id as it is, so ids may repeat and handlers cannot tell repeats
// apart. An accelerator text that does not parse leaves the item without one, and no error is
// returned.
base::Result<MenuItem> new_menu_item(const ApplicationHandle& app, std::string id, std::string label, bool enabled,
                                     std::optional<std::string_view> accelerator) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  auto node = std::make_shared<MenuNode>();
  node->type = MenuNode::Type::text;
  node->id = std::move(id);
  node->label = std::move(label);
  node->enabled = enabled;
  if (accelerator) node->accelerator = parse_accelerator(*accelerator);
  return node;
}

// The label falls back to the kind's default, and to an empty text for the separator; details are
// kept for the About kind only.
base::Result<MenuItem> new_predefined_menu_item(const ApplicationHandle& app, PredefinedMenuItemKind kind,
                                                std::optional<std::string> label,
                                                std::optional<AboutDetails> about_details) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  auto node = std::make_shared<MenuNode>();
  node->type = MenuNode::Type::predefined;
  node->id = facility_of(app).next_id();
  node->kind = kind;
  node->label = label ? std::move(*label) : std::string(default_label(kind).value_or(""));
  if (kind == PredefinedMenuItemKind::about) node->about = std::move(about_details);
  return node;
}

base::Result<MenuItem> new_submenu(const ApplicationHandle& app, std::string title, bool enabled,
                                   std::vector<MenuItem> items) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  auto node = std::make_shared<MenuNode>();
  node->type = MenuNode::Type::submenu;
  node->id = facility_of(app).next_id();
  node->label = std::move(title);
  node->enabled = enabled;
  node->items = std::move(items);
  return node;
}

base::Result<MenuRef> new_menu(const ApplicationHandle& app, std::vector<MenuItem> submenus) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  auto menu = std::make_shared<Menu>();
  menu->id = facility_of(app).next_id();
  menu->submenus = std::move(submenus);
  return menu;
}

base::Result<void> set_app_menu(const ApplicationHandle& app, MenuRef menu) {
  // The thread is checked first, so a wrong thread ends the process even with an empty handle.
  assert_main_thread("set_app_menu");
  if (auto ok = check_app(app); !ok) return ok;
  if (!menu) return base::error("set_app_menu without a menu");
  return facility_of(app).set_app_menu(app.core(), std::move(menu));
}

MenuRef app_menu(const ApplicationHandle& app) {
  assert_main_thread("app_menu");
  return facility_of(app).app_menu();
}

void on_menu_event(const ApplicationHandle& app, MenuEventHandler handler) {
  // No thread check here: add_handler takes the lock.
  facility_of(app).add_handler(std::move(handler));
}

void cover_window_menu(const ApplicationHandle& app, std::string_view window_label, bool covered) {
  assert_main_thread("cover_window_menu");
  // Only the facility's own records are touched; a window without one is left as it is.
  facility_of(app).cover(window_label, covered);
}

GtkWidget* new_predefined_entry(const MenuNode& node, GtkWindow* about_parent) {
  assert_main_thread("new_predefined_entry");
  // For page menus, which cannot reach the facility's private helper; an About entry made here
  // parents its dialog on about_parent.
  return MenuFacility::predefined_entry(node, about_parent);
}

std::unique_ptr<Plugin> make_menu_facility() { return std::make_unique<MenuFacility>(); }

}  // namespace pane
