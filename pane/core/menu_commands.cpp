// The menu facility's page commands: menus and items that a page makes as handles of its document, shown
// as a menu bar in place of the window's own menu or as a context menu. A choice reaches the page as the
// event "pane://menu-event" with the item's id, never the program's menu handlers. Everything here runs on
// the main thread: the commands are called there, and the handles go when the document goes (there too).
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/image.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/menu.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

using json = nlohmann::json;

// The event name of every page menu choice; its payload is the chosen item's id.
constexpr std::string_view menu_event = "pane://menu-event";
// Icons are scaled to this square size in pixels, whatever their aspect.
constexpr int icon_size = 16;

// Menu entries on screen, page menus' only (main thread). A submenu held in many places shows in each, so a
// few handles could ask for millions of widgets: what would pass the bound is refused.
constexpr std::size_t max_shown_entries = 20000;
// Raised and lowered by Node as entries are tracked and go; check_room compares it with the bound
// before anything new is built.
std::size_t shown_entries = 0;

// Page kinds, finer than MenuNode::Type; a Menu is only a bar or a popup's root, never an item.
enum class Kind { menu, submenu, text, check, icon, predefined };

// The page's kind names; an unknown name's error lists them in this order.
constexpr std::pair<std::string_view, Kind> kind_names[] = {
    {"Menu", Kind::menu},   {"MenuItem", Kind::text}, {"Submenu", Kind::submenu},
    {"Predefined", Kind::predefined}, {"Check", Kind::check}, {"Icon", Kind::icon},
};

// The page's names for predefined kinds; any other spelling, case included, misses.
constexpr std::pair<std::string_view, PredefinedMenuItemKind> predefined_names[] = {
    {"Separator", PredefinedMenuItemKind::separator}, {"Copy", PredefinedMenuItemKind::copy},
    {"Cut", PredefinedMenuItemKind::cut},             {"Paste", PredefinedMenuItemKind::paste},
    {"SelectAll", PredefinedMenuItemKind::select_all}, {"Undo", PredefinedMenuItemKind::undo},
    {"Redo", PredefinedMenuItemKind::redo},           {"Minimize", PredefinedMenuItemKind::minimize},
    {"Maximize", PredefinedMenuItemKind::maximize},   {"Fullscreen", PredefinedMenuItemKind::fullscreen},
    {"Hide", PredefinedMenuItemKind::hide},           {"CloseWindow", PredefinedMenuItemKind::close_window},
    {"Quit", PredefinedMenuItemKind::quit},           {"About", PredefinedMenuItemKind::about},
};

// Joins the names in backticks with commas, e.g. "`Menu`, `MenuItem`, `Submenu`, …" for
// kind_names.
template <class Value, std::size_t N>
std::string names_of(const std::pair<std::string_view, Value> (&names)[N]) {
  std::string list;
  for (const auto& [name, value] : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", name);
  return list;
}

// Linear search; every Kind is in the table, so the empty result is only for a value outside it.
std::string_view name_of(Kind kind) {
  for (const auto& [name, value] : kind_names)
    if (value == kind) return name;
  return "";
}

// Containers hold items and are shown as shells.
bool is_container(Kind kind) { return kind == Kind::menu || kind == Kind::submenu; }
bool has_text(Kind kind) { return kind != Kind::menu; }
// Choices are the kinds whose entries emit the menu event and can carry an accelerator.
bool is_choice(Kind kind) { return kind == Kind::text || kind == Kind::check || kind == Kind::icon; }
// Predefined entries come from the menu facility and keep the sensitivity it gives them.
bool can_be_disabled(Kind kind) { return kind != Kind::menu && kind != Kind::predefined; }

// An icon entry's child is a box, so its label is found through the "pane-label" data that build
// sets; other entries carry the label as their direct child. Null when neither holds.
GtkLabel* label_of(GtkWidget* entry) {
  if (auto* label = g_object_get_data(G_OBJECT(entry), "pane-label")) return GTK_LABEL(label);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry));
  return child && GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

// An image that new_pixbuf cannot turn into a pixbuf gives an empty reference, and the entry shows
// no picture.
base::GRef<GdkPixbuf> icon_pixbuf(const Image& image) {
  auto full = base::GRef<GdkPixbuf>::adopt(new_pixbuf(image));
  if (!full) return {};
  return base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(full.get(), icon_size, icon_size, GDK_INTERP_BILINEAR));
}

// A menu or an item. The widgets that show it are listed, so that a change shows at once.
struct Node {
  static constexpr std::string_view resource_kind = "menu";

  Kind kind = Kind::text;
  std::string id;
  std::string text;  // with "&" mnemonics
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::shared_ptr<const Image> icon;
  PredefinedMenuItemKind predefined = PredefinedMenuItemKind::separator;
  // Shared: the same node may sit in several containers and shows in each.
  std::vector<std::shared_ptr<Node>> items;  // a container's
  // Weak, so a choice made after the core is gone emits nothing.
  std::weak_ptr<AppCore> core;

  // The handle the page holds for it, given once per document.
  std::weak_ptr<ResourceTable> handle_table;
  // 0 until describe hands out a handle.
  ResourceId handle = 0;

  // Where it is shown: its entries (menu items), and a container's shells (bars, menus).
  struct Shown {
    // An entry widget in entries; a bar or GtkMenu in shells.
    GtkWidget* widget = nullptr;
    GtkAccelGroup* accel_group = nullptr;  // null in a context menu: accelerators shown as text only
    GtkWindow* window = nullptr;
  };
  std::vector<Shown> entries;
  std::vector<Shown> shells;
  // Set while this code changes a check entry's state, so the activate that GTK emits for that
  // change is not taken as a choice.
  bool updating = false;  // a change of ours, not the user's

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Disconnects every handler of this node on its widgets, destroy and activate alike, so widgets
  // that outlive the node never call it; the widgets themselves stay where they are.
  ~Node() {
    shown_entries -= entries.size();
    for (const auto& shown : entries) g_signal_handlers_disconnect_by_data(shown.widget, this);
    for (const auto& shown : shells) g_signal_handlers_disconnect_by_data(shown.widget, this);
  }

  // Each shown widget's destroy removes it from the list again; only entries count toward the
  // bound.
  void track(std::vector<Shown>& list, Shown shown) {
    list.push_back(shown);
    if (&list == &entries) ++shown_entries;
    g_signal_connect(shown.widget, "destroy", G_CALLBACK(on_destroyed), this);
  }
  // erase_if returns how many entries matched, which keeps shown_entries equal to the number of
  // entries tracked.
  static void on_destroyed(GtkWidget* widget, Node* self) {
    shown_entries -= std::erase_if(self->entries, [widget](const Shown& shown) { return shown.widget == widget; });
    std::erase_if(self->shells, [widget](const Shown& shown) { return shown.widget == widget; });
  }

  // Whether `other` is this node or below it. A node may be held in several places: each is looked at once.
  bool holds(const Node* other) const {
    // Iterative walk with a seen set. items() uses it to refuse putting a node into a container it
    // holds, which keeps trees free of cycles and the recursive build finite.
    std::vector<const Node*> pending{this};
    std::set<const Node*> seen;
    while (!pending.empty()) {
      const Node* at = pending.back();
      pending.pop_back();
      if (at == other) return true;
      // The match test comes before the seen test, so a node reached a second time still matches;
      // only its children are not pushed twice.
      if (!seen.insert(at).second) continue;
      for (const auto& item : at->items) pending.push_back(item.get());
    }
    return false;
  }

  // The entries that showing `items` makes (a submenu held twice shows twice), counted up to `limit`.
  static std::size_t entries_of(const std::vector<std::shared_ptr<Node>>& items, std::size_t limit) {
    // The count is capped at limit, since each step adds at most what is left; e.g. items [text,
    // submenu{a, b}] count 1 + 1 + 2 = 4. Every item counts, including predefined kinds that build
    // shows nothing for, so the result is an upper bound. Callers pass the bound plus one, which
    // is enough to see a passing count without walking a huge tree.
    std::size_t count = 0;
    for (const auto& item : items) {
      if (count >= limit) break;
      ++count;
      if (item->kind == Kind::submenu) count += entries_of(item->items, limit - count);
    }
    return count;
  }

  // A facility node for new_predefined_entry; it carries no about details, so a page's About
  // dialog is made from an empty AboutDetails.
  MenuNode predefined_node() const {
    MenuNode node;
    node.type = MenuNode::Type::predefined;
    node.id = id;
    node.kind = predefined;
    node.label = text;
    return node;
  }

  // The entry for this item in a shell of `accel_group` (may be null) in `window`; null when not shown.
  GtkWidget* build(GtkAccelGroup* accel_group, GtkWindow* window) {
    GtkWidget* entry = nullptr;
    const std::string label = gtk_mnemonic_label(text);
    switch (kind) {
      case Kind::menu:
        // A Menu is never an item: items() refuses one.
        return nullptr;
      case Kind::predefined:
        entry = new_predefined_entry(predefined_node(), window);
        // Kinds with no entry on screen are not tracked and add nothing to the shell.
        if (!entry) return nullptr;
        break;
      case Kind::submenu: {
        entry = gtk_menu_item_new_with_mnemonic(label.c_str());
        GtkWidget* menu = gtk_menu_new();
        if (accel_group) gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), menu);
        // The submenu's GtkMenu is tracked as a shell before it is filled, so refill and later
        // changes of the submenu's items reach it.
        track(shells, {menu, accel_group, window});
        fill(menu, accel_group, window);
        break;
      }
      case Kind::text:
        entry = gtk_menu_item_new_with_mnemonic(label.c_str());
        break;
      case Kind::check:
        entry = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        // Set before the activate handler is connected, so this step needs no updating guard.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), checked);
        break;
      case Kind::icon: {
        entry = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* image = gtk_image_new();
        if (icon)
          if (auto pixbuf = icon_pixbuf(*icon)) gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf.get());
        // An accel label, so show_accelerator can write accelerator text when there is no group;
        // tied to the entry, it also shows the entry's real accelerators.
        GtkWidget* text_label = gtk_accel_label_new("");
        gtk_label_set_text_with_mnemonic(GTK_LABEL(text_label), label.c_str());
        gtk_label_set_xalign(GTK_LABEL(text_label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(text_label), entry);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), text_label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(entry), box);
        // label_of and set_icon find the label and image through these keys later.
        g_object_set_data(G_OBJECT(entry), "pane-label", text_label);
        g_object_set_data(G_OBJECT(entry), "pane-image", image);
        break;
      }
    }
    // Predefined entries keep the sensitivity the facility gave them.
    if (kind != Kind::predefined) gtk_widget_set_sensitive(entry, enabled);
    if (is_choice(kind)) {
      g_signal_connect(entry, "activate", G_CALLBACK(on_activate), this);
      // A new entry has no earlier accelerator, so only the current one is added.
      show_accelerator({entry, accel_group, window}, std::nullopt, accelerator);
    }
    track(entries, {entry, accel_group, window});
    return entry;
  }

  // Entries are made per shell: a node in two shells gets two entries, each in that shell's window
  // and group.
  void fill(GtkWidget* shell, GtkAccelGroup* accel_group, GtkWindow* window) {
    for (const auto& item : items)
      if (GtkWidget* entry = item->build(accel_group, window)) gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
  }

  // After the items changed: every shell shows them anew.
  void refill() {
    // Iterates a copy, so the loop does not depend on the lists that destroy handlers edit while
    // children go. Every child is destroyed and the whole list built again, so entries keep the
    // items' order; new widgets start hidden, hence show_all.
    for (const Shown shown : std::vector<Shown>(shells)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(shown.widget));
      for (GList* at = children; at; at = at->next) gtk_widget_destroy(GTK_WIDGET(at->data));
      g_list_free(children);
      fill(shown.widget, shown.accel_group, shown.window);
      gtk_widget_show_all(shown.widget);
    }
  }

  // With a group (bars) the accelerator really fires: the old one is removed and the new one added
  // visibly. Without one (context menus) only the accel label's text changes, and keyval 0 clears
  // it.
  static void show_accelerator(const Shown& shown, std::optional<Accelerator> before, std::optional<Accelerator> now) {
    if (shown.accel_group) {
      if (before)
        gtk_widget_remove_accelerator(shown.widget, shown.accel_group, before->keyval,
                                      static_cast<GdkModifierType>(before->modifiers));
      if (now)
        gtk_widget_add_accelerator(shown.widget, "activate", shown.accel_group, now->keyval,
                                   static_cast<GdkModifierType>(now->modifiers), GTK_ACCEL_VISIBLE);
    } else if (GtkLabel* label = label_of(shown.widget); label && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), now ? now->keyval : 0,
                                static_cast<GdkModifierType>(now ? now->modifiers : 0));
    }
  }

  // Every entry's label follows, submenu entries included; the stored text keeps its "&" marks for
  // the text command.
  void set_text(std::string value) {
    text = std::move(value);
    const std::string label = gtk_mnemonic_label(text);
    for (const auto& shown : entries)
      if (GtkLabel* widget = label_of(shown.widget)) gtk_label_set_text_with_mnemonic(widget, label.c_str());
  }
  void set_enabled(bool value) {
    enabled = value;
    for (const auto& shown : entries) gtk_widget_set_sensitive(shown.widget, enabled);
  }
  // set_active emits activate on each entry it changes; updating makes on_activate return early,
  // so the page gets no event for its own change.
  void set_checked(bool value) {
    checked = value;
    updating = true;
    for (const auto& shown : entries) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(shown.widget), checked);
    updating = false;
  }
  // The old accelerator is needed to remove it from each group, so the field changes last.
  void set_accelerator(std::optional<Accelerator> value) {
    for (const auto& shown : entries) show_accelerator(shown, accelerator, value);
    accelerator = value;
  }
  // One scaled pixbuf serves every entry; only icon entries carry "pane-image", others are
  // skipped. An empty icon clears the picture.
  void set_icon(std::shared_ptr<const Image> value) {
    icon = std::move(value);
    auto pixbuf = icon ? icon_pixbuf(*icon) : base::GRef<GdkPixbuf>();
    for (const auto& shown : entries) {
      auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(shown.widget), "pane-image"));
      if (!image) continue;
      if (pixbuf)
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf.get());
      else
        gtk_image_clear(GTK_IMAGE(image));
    }
  }

  static void on_activate(GtkMenuItem* entry, Node* self) {
    // Activations that this code set off itself end here.
    if (self->updating) return;
    if (self->kind == Kind::check) {
      // GTK has toggled this entry already; the item and its other entries follow.
      self->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry));
      // The other entries are set under updating, so their activations are not counted as choices.
      self->updating = true;
      for (const auto& shown : self->entries)
        if (shown.widget != GTK_WIDGET(entry))
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(shown.widget), self->checked);
      self->updating = false;
    }
    // The emit result is dropped: a page that no longer listens just misses the choice.
    if (auto core = self->core.lock()) (void)ApplicationHandle(core).emit_event(menu_event, self->id);
  }
};

using NodeRef = std::shared_ptr<Node>;

// The page menu bars shown now, by window label; a bar stays until its document goes.
struct PageBars {
  // One page bar. The record holds references to the bar and group, so the widget can be destroyed
  // while the record still exists.
  struct Bar {
    NodeRef menu;
    base::GRef<GtkWidget> bar;
    base::GRef<GtkAccelGroup> accel_group;
    GtkWindow* window = nullptr;
    // Set when the bar is destroyed with its window; take_down then leaves the gone widgets alone.
    bool window_gone = false;
    // Which show_bar made this record; a ShownBar from an earlier show on the same window carries
    // an older number and undoes nothing.
    std::uint64_t generation = 0;
  };
  // std::less<> lets finds take a string_view without making a string.
  std::map<std::string, Bar, std::less<>> bars;
  // Raised once per show_bar, so no two bars share a generation.
  std::uint64_t generations = 0;
  // The counter behind generated ids "__pane_page_menu_N", whose first N is 1.
  std::uint64_t last_id = 0;

  // Disconnects by &bar first, so destroying the widget does not set window_gone on a record that
  // is about to be erased. The address stays valid because map nodes do not move.
  void take_down(Bar& bar) {
    if (bar.window_gone) return;
    g_signal_handlers_disconnect_by_data(bar.bar.get(), &bar);
    gtk_widget_destroy(bar.bar.get());
    gtk_window_remove_accel_group(bar.window, bar.accel_group.get());
  }
  static void on_bar_destroyed(GtkWidget*, Bar* bar) { bar->window_gone = true; }
};

// Held in the document's handles: when the document goes, the page's bar goes and the window's own menu
// comes back.
struct ShownBar {
  static constexpr std::string_view resource_kind = "shown menu bar";
  std::weak_ptr<PageBars> bars;
  std::weak_ptr<AppCore> core;
  std::string window;
  std::uint64_t generation = 0;

  ShownBar(std::weak_ptr<PageBars> bars, std::weak_ptr<AppCore> core, std::string window, std::uint64_t generation)
      : bars(std::move(bars)), core(std::move(core)), window(std::move(window)), generation(generation) {}
  ShownBar(const ShownBar&) = delete;
  ShownBar& operator=(const ShownBar&) = delete;
  // The lambda copies every field it needs, since this object is gone by the time a posted call
  // runs. It does nothing when the page bars are gone, no bar remains for the window, or a later
  // show replaced it; otherwise it removes the bar and shows the window's own menu again.
  ~ShownBar() {
    auto restore = [bars = bars, core = core, window = window, generation = generation] {
      auto state = bars.lock();
      if (!state) return;
      auto found = state->bars.find(window);
      if (found == state->bars.end() || found->second.generation != generation) return;
      state->take_down(found->second);
      state->bars.erase(found);
      if (auto app = core.lock()) cover_window_menu(ApplicationHandle(app), window, false);
    };
    // From another thread the restore goes through the main loop, which keeps all toolkit work on
    // the main thread.
    if (on_main_thread())
      restore();
    else
      post_to_main_thread(std::move(restore));
  }
};

// Calls of the page menu commands: their shared state and the argument readers.
struct Menus {
  // Every ShownBar gets a weak reference to it, so a document that goes after the commands find
  // nothing to restore.
  std::shared_ptr<PageBars> bars = std::make_shared<PageBars>();

  // Every error names the command, e.g. "menu popup: the window is not shown".
  static CommandError failed(const CommandCall& call, std::string_view cause) {
    return CommandError{fmt::format("menu {}: {}", call.command, cause)};
  }

  // The node under the handle `key`; with `wanted`, one of the kinds it admits (`what` tells why not).
  static std::expected<NodeRef, CommandError> node(const CommandCall& call, std::string_view key = "rid",
                                                   bool (*wanted)(Kind) = nullptr, std::string_view what = {}) {
    // The handle must be a number, and the table must give it as a Node, or the table's message is
    // returned. With `wanted`, a refused kind fails with its name, e.g. "resource id 7 is a
    // Submenu, which cannot be a menu bar (a Menu can)".
    auto rid = read_required_arg<std::uint64_t>(call, key);
    if (!rid) return std::unexpected(rid.error());
    auto node = call.resources()->get<Node>(*rid);
    if (!node) return std::unexpected(failed(call, node.error().message));
    if (wanted && !wanted((*node)->kind))
      return std::unexpected(failed(call, fmt::format("resource id {} is a {}, which {}", *rid, name_of((*node)->kind), what)));
    return *node;
  }
  static std::expected<NodeRef, CommandError> node_of(const CommandCall& call, bool (*wanted)(Kind),
                                                      std::string_view what) {
    return node(call, "rid", wanted, what);
  }

  // The handles in `items`, each one that a container may hold.
  static std::expected<std::vector<NodeRef>, CommandError> items(const CommandCall& call, const Node* container,
                                                                 bool required) {
    // Absent items give an empty list unless required. Each element must be a non-negative
    // integer; the same handle may appear twice and then shows twice.
    auto value = read_optional_arg<json>(call, "items");
    if (!value) return std::unexpected(value.error());
    std::vector<NodeRef> found;
    if (!*value) {
      if (!required) return found;
      return std::unexpected(invalid_args(call, "items", fmt::format("command {} missing required key items", call.command)));
    }
    if (!(*value)->is_array()) return std::unexpected(invalid_args(call, "items", "expected a sequence of handles"));
    auto table = call.resources();
    for (const auto& rid : **value) {
      if (!rid.is_number_integer() || rid.get<std::int64_t>() < 0)
        return std::unexpected(invalid_args(call, "items", "expected a sequence of handles"));
      auto item = table->get<Node>(rid.get<ResourceId>());
      if (!item) return std::unexpected(failed(call, item.error().message));
      // A Menu is only ever a bar or a popup's root.
      if ((*item)->kind == Kind::menu)
        return std::unexpected(failed(call, fmt::format("resource id {} is a Menu, which no menu can hold (a Submenu can be)", rid.get<ResourceId>())));
      // container is null for a new node, which nothing holds yet; otherwise this refuses cycles,
      // e.g. putting a submenu into one of its own descendants.
      if (container && (*item)->holds(container))
        return std::unexpected(failed(call, fmt::format("resource id {} holds the menu it would be put in", rid.get<ResourceId>())));
      found.push_back(*item);
    }
    return found;
  }

  static std::expected<std::optional<Accelerator>, CommandError> accelerator(const CommandCall& call) {
    auto text = read_optional_arg<std::string>(call, "accelerator");
    if (!text) return std::unexpected(text.error());
    // An absent accelerator means none; set_accelerator relies on this to clear one.
    if (!*text) return std::optional<Accelerator>();
    auto parsed = parse_accelerator(**text);
    if (!parsed) return std::unexpected(failed(call, fmt::format("`{}` is not an accelerator", **text)));
    return parsed;
  }

  static std::expected<std::shared_ptr<const Image>, CommandError> icon(const CommandCall& call) {
    auto rid = read_optional_arg<std::uint64_t>(call, "icon");
    if (!rid) return std::unexpected(rid.error());
    // An absent icon gives an empty image, which set_icon relies on to clear the picture.
    if (!*rid) return std::shared_ptr<const Image>();
    auto image = call.resources()->get<Image>(**rid);
    if (!image) return std::unexpected(failed(call, image.error().message));
    return std::shared_ptr<const Image>(*image);
  }

  // What the page gets for a node: {rid, id, kind}, the handle the same for the same node in a document.
  static json describe(const CommandCall& call, const NodeRef& node) {
    // Only one table is remembered: a node described in another document gets a handle there and
    // forgets the first, so back in the first document it gets a new handle. A stored handle that
    // no longer maps to this node is replaced the same way.
    auto table = call.resources();
    bool held = false;
    if (node->handle_table.lock() == table) {
      auto same = table->get<Node>(node->handle);
      held = same && *same == node;
    }
    if (!held) {
      node->handle = table->add(node);
      node->handle_table = table;
    }
    return {{"rid", node->handle}, {"id", node->id}, {"kind", name_of(node->kind)}};
  }

  // Refuses to show `count` more entries when that passes the bound.
  static base::Result<void> check_room(std::size_t count) {
    // Compares the total after the addition, so reaching exactly max_shown_entries still passes.
    if (shown_entries + count <= max_shown_entries) return {};
    return base::error(fmt::format("the page's menus would show more than {} entries", max_shown_entries));
  }

  enum class Where { start, end, position };
  static CommandResult insert_items(const CommandCall& call, Where where) {
    auto menu = node_of(call, is_container, "holds no items");
    if (!menu) return std::unexpected(menu.error());
    auto added = items(call, menu->get(), true);
    if (!added) return std::unexpected(added.error());
    auto& held = (*menu)->items;
    // Start is 0 and end is the current size; an explicit position may equal the size, which
    // appends.
    std::size_t at = where == Where::start ? 0 : held.size();
    if (where == Where::position) {
      auto position = read_required_arg<std::uint64_t>(call, "position");
      if (!position) return std::unexpected(position.error());
      if (*position > held.size())
        return std::unexpected(failed(call, fmt::format("position {} is past the end of the {} items", *position, held.size())));
      at = *position;
    }
    // Every place that shows the menu shows the new items too.
    if (auto room = check_room((*menu)->shells.size() * Node::entries_of(*added, max_shown_entries + 1)); !room)
      return std::unexpected(failed(call, room.error().message));
    // Nothing has changed before every check passed. The room check multiplied the added entries
    // by the shells, e.g. 3 shells and one submenu of 4 items give 3 × 5 = 15. refill then
    // rebuilds every shell, so the old entries are replaced, not added to.
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(at), added->begin(), added->end());
    (*menu)->refill();
    return json(nullptr);
  }

  // Without a page id the node gets a generated one, unique among generated ids only; a page may
  // still repeat its own ids.
  NodeRef make(const CommandCall& call, Kind kind, std::optional<std::string> id, std::string text) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->id = id ? std::move(*id) : fmt::format("__pane_page_menu_{}", ++bars->last_id);
    node->text = std::move(text);
    node->core = call.app.core().weak_from_this();
    return node;
  }

  NodeRef predefined(const CommandCall& call, PredefinedMenuItemKind kind) {
    // The label is the kind's default; "new" may replace it with the page's text.
    auto node = make(call, Kind::predefined, std::nullopt, std::string(default_label(kind).value_or("")));
    node->predefined = kind;
    return node;
  }

  // Shows `menu` as the bar of the window `label`, in place of what it showed.
  CommandResult show_bar(const CommandCall& call, const NodeRef& menu, const std::string& label) {
    // Everything is checked before anything changes: room for one copy of the menu's entries, a
    // window for the label, and a GtkBox content box.
    if (auto room = check_room(Node::entries_of(menu->items, max_shown_entries + 1)); !room)
      return std::unexpected(failed(call, room.error().message));
    auto& core = call.app.core();
    auto webview = core.webviews.find(label);
    if (webview == core.webviews.end() || !webview->second->window())
      return std::unexpected(failed(call, fmt::format("no window {}", label)));
    GtkWidget* box = webview->second->content_box();
    if (!box || !GTK_IS_BOX(box)) return std::unexpected(failed(call, fmt::format("the window {} has no place for a menu bar", label)));
    auto found = bars->bars.find(label);
    // Replacing an earlier page bar leaves the window's own menu covered; only the first page bar
    // covers it.
    if (found != bars->bars.end()) {
      bars->take_down(found->second);
      bars->bars.erase(found);
    } else {
      cover_window_menu(call.app, label, true);
    }
    // operator[] makes a fresh record after the erase above, so the old bar's widgets and
    // generation never mix with this one.
    PageBars::Bar& bar = bars->bars[label];
    bar.menu = menu;
    bar.window = webview->second->window();
    bar.accel_group = base::GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    bar.bar = base::GRef<GtkWidget>::sink(gtk_menu_bar_new());
    bar.generation = ++bars->generations;
    // Tracked as a shell before filling, so later item changes rebuild this bar too.
    menu->track(menu->shells, {bar.bar.get(), bar.accel_group.get(), bar.window});
    menu->fill(bar.bar.get(), bar.accel_group.get(), bar.window);
    gtk_window_add_accel_group(bar.window, bar.accel_group.get());
    gtk_box_pack_start(GTK_BOX(box), bar.bar.get(), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar.bar.get(), 0);
    gtk_widget_show_all(bar.bar.get());
    // &bar stays valid for the record's life, and take_down disconnects it before the record goes.
    g_signal_connect(bar.bar.get(), "destroy", G_CALLBACK(PageBars::on_bar_destroyed), &bar);
    // The calling document holds this handle; when the document goes, ShownBar restores the
    // window's own menu unless a later show replaced this bar.
    call.resources()->add(std::make_shared<ShownBar>(bars, core.weak_from_this(), label, bar.generation));
    return json(nullptr);
  }

  // A context menu at (x, y) of the calling webview, or at the pointer; gone once it closes.
  static CommandResult popup(const CommandCall& call, const NodeRef& menu, std::optional<double> x,
                             std::optional<double> y) {
    // Checks room, a webview for the caller, and that its widget has a GdkWindow and is mapped,
    // before any widget is made.
    if (auto room = check_room(Node::entries_of(menu->items, max_shown_entries + 1)); !room)
      return std::unexpected(failed(call, room.error().message));
    auto& core = call.app.core();
    auto webview = core.webviews.find(call.webview_label);
    if (webview == core.webviews.end() || !webview->second->webview())
      return std::unexpected(failed(call, fmt::format("no webview {}", call.webview_label)));
    GtkWidget* anchor = GTK_WIDGET(webview->second->webview());
    GdkWindow* surface = gtk_widget_get_window(anchor);
    if (!surface || !gtk_widget_get_mapped(anchor))
      return std::unexpected(failed(call, "the window is not shown"));
    GtkWidget* widget = gtk_menu_new();
    // Tracked with no group, so accelerators show as text only and the popup's keys do not act on
    // the window.
    menu->track(menu->shells, {widget, nullptr, webview->second->window()});
    menu->fill(widget, nullptr, webview->second->window());
    gtk_widget_show_all(widget);
    gtk_menu_attach_to_widget(GTK_MENU(widget), anchor, nullptr);
    // The Popup data and its menu reference live until the signal's closure is freed with the
    // widget, keeping the node alive while the menu shows.
    g_signal_connect_data(widget, "deactivate", G_CALLBACK(on_popup_closed), base::UserData<Popup>::make({menu}),
                          base::UserData<Popup>::destroy_closure, GConnectFlags{});
    if (x && y) {
      // A 1 × 1 rectangle at (x, y) of the webview's window, with north-west gravity on both
      // sides, puts the menu's top-left corner on the point; fractions are cut off by the int
      // conversion.
      GdkRectangle at{static_cast<int>(*x), static_cast<int>(*y), 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(widget), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(widget), nullptr);
    }
    // A popup GTK could not show is destroyed at once, and the page gets the error.
    if (!gtk_widget_get_visible(widget)) {
      gtk_widget_destroy(widget);
      return std::unexpected(failed(call, "the menu could not be shown"));
    }
    return json(nullptr);
  }

  struct Popup {
    NodeRef menu;  // kept while it shows, whatever the page closes meanwhile
    // Set by the first deactivate, so a second one schedules no second destroy.
    bool closing = false;
  };
  // A chosen entry is activated after its menu closes, so the menu goes once the main loop is idle again.
  static void on_popup_closed(GtkWidget* widget, Popup* popup) {
    if (std::exchange(popup->closing, true)) return;
    using Held = base::UserData<base::GRef<GtkWidget>>;
    // The idle callback holds its own reference to the widget, released by Held::destroy after it
    // runs; destroying the widget frees the Popup and with it the menu reference.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          gtk_widget_destroy(Held::of(data).get());
          return G_SOURCE_REMOVE;
        },
        Held::make(base::GRef<GtkWidget>::retain(widget)), Held::destroy);
  }
};

}  // namespace

std::vector<std::pair<std::string, Plugin::CommandHandler>> page_menu_commands() {
  // One state for every command in this list: the page bars and the id counter are shared by all
  // of them.
  auto menus = std::make_shared<Menus>();
  std::vector<std::pair<std::string, Plugin::CommandHandler>> commands;
  // Each handler answers what `run` returns.
  auto add = [&commands, menus](std::string name, CommandResult (*run)(Menus&, CommandCall&)) {
    // run is a plain function pointer, so the command bodies below capture nothing and get the
    // state as an argument. Every command checks the thread and answers once with run's result.
    commands.emplace_back(std::move(name), [menus, run](CommandCall& call) {
      assert_main_thread("menu commands");
      call.responder.answer(run(*menus, call));
    });
  };

  add("new", [](Menus& menus, CommandCall& call) -> CommandResult {
    auto kind_name = read_required_arg<std::string>(call, "kind");
    if (!kind_name) return std::unexpected(kind_name.error());
    auto kind = std::ranges::find(kind_names, *kind_name, &std::pair<std::string_view, Kind>::first);
    if (kind == std::end(kind_names))
      return std::unexpected(invalid_args(call, "kind", fmt::format("unknown variant `{}`, expected one of {}", *kind_name,
                                                                     names_of(kind_names))));
    // Every optional argument is read and checked for each kind, so a malformed one fails even
    // where the kind ignores it, e.g. a bad accelerator on a Menu.
    auto id = read_optional_arg<std::string>(call, "id");
    if (!id) return std::unexpected(id.error());
    auto text = read_optional_arg<std::string>(call, "text");
    if (!text) return std::unexpected(text.error());
    auto enabled = read_optional_arg<bool>(call, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto checked = read_optional_arg<bool>(call, "checked");
    if (!checked) return std::unexpected(checked.error());
    auto accelerator = Menus::accelerator(call);
    if (!accelerator) return std::unexpected(accelerator.error());
    auto icon = Menus::icon(call);
    if (!icon) return std::unexpected(icon.error());
    // The node does not exist yet, so no cycle check is needed.
    auto items = Menus::items(call, nullptr, false);
    if (!items) return std::unexpected(items.error());

    NodeRef node;
    if (kind->second == Kind::predefined) {
      auto item = read_required_arg<std::string>(call, "item");
      if (!item) return std::unexpected(item.error());
      auto predefined = std::ranges::find(predefined_names, *item, &std::pair<std::string_view, PredefinedMenuItemKind>::first);
      if (predefined == std::end(predefined_names))
        return std::unexpected(invalid_args(call, "item", fmt::format("unknown variant `{}`, expected one of {}", *item,
                                                                       names_of(predefined_names))));
      // A predefined node gets a generated id; an id given by the page is ignored.
      node = menus.predefined(call, predefined->second);
      if (*text) node->text = std::move(**text);
    } else {
      node = menus.make(call, kind->second, std::move(*id), text->value_or(""));
    }
    // enabled is stored for every kind, but build does not apply it to predefined entries; the
    // other fields are kept only by the kinds that use them.
    node->enabled = enabled->value_or(true);
    if (node->kind == Kind::check) node->checked = checked->value_or(false);
    if (is_choice(node->kind)) node->accelerator = *accelerator;
    if (node->kind == Kind::icon) node->icon = *icon;
    if (is_container(node->kind)) node->items = std::move(*items);
    return Menus::describe(call, node);
  });

  add("create_default", [](Menus& menus, CommandCall& call) -> CommandResult {
    using P = PredefinedMenuItemKind;
    // Each call makes new nodes, so close_window in File and in Window are two separate nodes.
    auto submenu = [&](std::string title, std::initializer_list<P> kinds) {
      auto node = menus.make(call, Kind::submenu, std::nullopt, std::move(title));
      for (P kind : kinds) node->items.push_back(menus.predefined(call, kind));
      return node;
    };
    auto menu = menus.make(call, Kind::menu, std::nullopt, "");
    // On screen File shows an empty submenu and Window only its separator, because shown_on_screen
    // gives quit, close_window, minimize and maximize no entry; Edit shows six entries, with undo
    // and redo left out.
    menu->items = {
        submenu("&File", {P::close_window, P::quit}),
        submenu("&Edit", {P::undo, P::redo, P::separator, P::cut, P::copy, P::paste, P::separator, P::select_all}),
        submenu("&Window", {P::minimize, P::maximize, P::separator, P::close_window}),
        submenu("&Help", {P::about}),
    };
    return Menus::describe(call, menu);
  });

  // Changing what a container holds: the shown menus follow at once.
  add("append", [](Menus&, CommandCall& call) { return Menus::insert_items(call, Menus::Where::end); });
  add("prepend", [](Menus&, CommandCall& call) { return Menus::insert_items(call, Menus::Where::start); });
  add("insert", [](Menus&, CommandCall& call) { return Menus::insert_items(call, Menus::Where::position); });
  add("remove", [](Menus&, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, is_container, "holds no items");
    if (!menu) return std::unexpected(menu.error());
    auto item = Menus::node(call, "item");
    if (!item) return std::unexpected(item.error());
    auto& items = (*menu)->items;
    // Finds the first place that holds the item, compared by node; other places of the same node
    // stay.
    auto found = std::ranges::find(items, *item);
    if (found == items.end())
      return std::unexpected(Menus::failed(call, "the item is not in the menu"));
    items.erase(found);
    (*menu)->refill();
    return json(nullptr);
  });
  add("remove_at", [](Menus&, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, is_container, "holds no items");
    if (!menu) return std::unexpected(menu.error());
    auto position = read_required_arg<std::uint64_t>(call, "position");
    if (!position) return std::unexpected(position.error());
    auto& items = (*menu)->items;
    // A position past the end is no error: the answer is null and nothing changes.
    if (*position >= items.size()) return json(nullptr);
    NodeRef removed = items[*position];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
    (*menu)->refill();
    // The removed node gets a handle again if it has none in this document, so the page can put it
    // back.
    return Menus::describe(call, removed);
  });
  add("items", [](Menus&, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, is_container, "holds no items");
    if (!menu) return std::unexpected(menu.error());
    json list = json::array();
    // Items the page has not seen yet get new handles.
    for (const auto& item : (*menu)->items) list.push_back(Menus::describe(call, item));
    return list;
  });
  add("get", [](Menus&, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, is_container, "holds no items");
    if (!menu) return std::unexpected(menu.error());
    auto id = read_required_arg<std::string>(call, "id");
    if (!id) return std::unexpected(id.error());
    // Depth first, in menu order: the first item with the id.
    std::vector<const Node*> pending{menu->get()};
    while (!pending.empty()) {
      const Node* at = pending.back();
      pending.pop_back();
      // Every item of a container is compared before any of its submenus is entered, so a match at
      // one level wins over one inside an earlier submenu. Pushing in reverse makes the first
      // container the next one searched.
      for (const auto& item : at->items)
        if (item->id == *id) return Menus::describe(call, item);
      for (auto it = at->items.rbegin(); it != at->items.rend(); ++it)
        if (is_container((*it)->kind)) pending.push_back(it->get());
    }
    // Null when no item has the id.
    return json(nullptr);
  });

  add("popup", [](Menus&, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, is_container, "holds no items to show");
    if (!menu) return std::unexpected(menu.error());
    auto x = read_optional_arg<double>(call, "x");
    if (!x) return std::unexpected(x.error());
    auto y = read_optional_arg<double>(call, "y");
    if (!y) return std::unexpected(y.error());
    // Both coordinates or neither; the error names the missing one.
    if (x->has_value() != y->has_value())
      return std::unexpected(invalid_args(call, x->has_value() ? "y" : "x", "expected both x and y, or neither"));
    return Menus::popup(call, *menu, *x, *y);
  });
  add("set_as_app_menu", [](Menus& menus, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, [](Kind kind) { return kind == Kind::menu; }, "cannot be a menu bar (a Menu can)");
    if (!menu) return std::unexpected(menu.error());
    // Only the caller's own window gets the bar, the same as with set_as_window_menu.
    return menus.show_bar(call, *menu, call.window_label);
  });
  add("set_as_window_menu", [](Menus& menus, CommandCall& call) -> CommandResult {
    auto menu = Menus::node_of(call, [](Kind kind) { return kind == Kind::menu; }, "cannot be a menu bar (a Menu can)");
    if (!menu) return std::unexpected(menu.error());
    auto window = read_optional_arg<std::string>(call, "window");
    if (!window) return std::unexpected(window.error());
    // A page sets the menu of its own window only.
    if (*window && **window != call.window_label)
      return std::unexpected(Menus::failed(call, fmt::format("a page sets the menu of its own window ({}) only, not of {}",
                                                             call.window_label, **window)));
    // With no window given, the caller's window is used.
    return menus.show_bar(call, *menu, call.window_label);
  });
  // Menus of another desktop's application menu bar: there is none here.
  for (const char* name : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"})
    add(name, [](Menus&, CommandCall& call) -> CommandResult {
      // The handle is still checked, so a bad one fails as elsewhere; a valid one changes nothing.
      auto menu = Menus::node_of(call, is_container, "holds no items");
      if (!menu) return std::unexpected(menu.error());
      return json(nullptr);
    });

  add("text", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, has_text, "has no text");
    if (!node) return std::unexpected(node.error());
    // The text keeps its "&" marks as the page set them.
    return json((*node)->text);
  });
  add("set_text", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, has_text, "has no text");
    if (!node) return std::unexpected(node.error());
    auto text = read_required_arg<std::string>(call, "text");
    if (!text) return std::unexpected(text.error());
    (*node)->set_text(std::move(*text));
    return json(nullptr);
  });
  add("is_enabled", [](Menus&, CommandCall& call) -> CommandResult {
    // Menus and predefined items are refused, since the page treats them as always enabled.
    auto node = Menus::node_of(call, can_be_disabled, "is always enabled");
    if (!node) return std::unexpected(node.error());
    return json((*node)->enabled);
  });
  add("set_enabled", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, can_be_disabled, "is always enabled");
    if (!node) return std::unexpected(node.error());
    auto enabled = read_required_arg<bool>(call, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    (*node)->set_enabled(*enabled);
    return json(nullptr);
  });
  add("set_accelerator", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, is_choice, "has no accelerator");
    if (!node) return std::unexpected(node.error());
    // With no accelerator given, the item's current one is removed.
    auto accelerator = Menus::accelerator(call);
    if (!accelerator) return std::unexpected(accelerator.error());
    (*node)->set_accelerator(*accelerator);
    return json(nullptr);
  });
  add("is_checked", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, [](Kind kind) { return kind == Kind::check; }, "has no check mark");
    if (!node) return std::unexpected(node.error());
    return json((*node)->checked);
  });
  add("set_checked", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, [](Kind kind) { return kind == Kind::check; }, "has no check mark");
    if (!node) return std::unexpected(node.error());
    // Every entry follows, and the page gets no menu event for this change.
    auto checked = read_required_arg<bool>(call, "checked");
    if (!checked) return std::unexpected(checked.error());
    (*node)->set_checked(*checked);
    return json(nullptr);
  });
  add("set_icon", [](Menus&, CommandCall& call) -> CommandResult {
    auto node = Menus::node_of(call, [](Kind kind) { return kind == Kind::icon; }, "has no icon");
    if (!node) return std::unexpected(node.error());
    // With no icon given, the entries' pictures are cleared.
    auto icon = Menus::icon(call);
    if (!icon) return std::unexpected(icon.error());
    (*node)->set_icon(std::move(*icon));
    return json(nullptr);
  });
  return commands;
}

}  // namespace pane
