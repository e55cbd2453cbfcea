// The menu facility's page commands: menus and items as handles, their state and its refusals, a page's
// menu bar in place of the window's own menu, context menus, and every handle gone with its document.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/image.hpp"
#include "pane/core/menu.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/menu_window.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

using json = nlohmann::json;
using test_support::children;

// The text an entry shows ("-" for a separator), "(off)" after it when it is not sensitive, "[x]"/"[ ]" before
// a check mark, "+icon" after an entry that shows a picture.
std::string shown(GtkWidget* entry) {
  // A separator answers "-" at once, so no label is read from it and no state suffix is added.
  if (GTK_IS_SEPARATOR_MENU_ITEM(entry)) return "-";
  std::string text;
  // The check mark goes first so that the text reads like "[ ] Wrap" or "[x] Wrap".
  if (GTK_IS_CHECK_MENU_ITEM(entry)) text += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry)) ? "[x] " : "[ ] ";
  // An entry's child is either a label or a box that holds a label and an image; in the box case,
  // child is replaced by the label found inside.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry));
  bool icon = false;
  if (GTK_IS_BOX(child)) {
    for (auto* part : children(child)) {
      if (GTK_IS_LABEL(part)) child = part;
      // Only an image holding a pixbuf counts, so an image with nothing set adds no "+icon". When
      // a box holds several images, the last one decides.
      if (GTK_IS_IMAGE(part)) icon = gtk_image_get_storage_type(GTK_IMAGE(part)) == GTK_IMAGE_PIXBUF;
    }
  }
  // The label's text is read without the mnemonic marker, so "&Find" made by the page shows as
  // "Find".
  text += gtk_label_get_text(GTK_LABEL(child));
  if (icon) text += " +icon";
  // "(off)" comes after "+icon", as in "Find Again (off)".
  if (!gtk_widget_get_sensitive(entry)) text += " (off)";
  return text;
}

// Each entry of a shell, a submenu's entries after it in braces.
std::string shown_tree(GtkWidget* shell) {
  // The shell's entries are joined with ", ", and a submenu's entries are nested in braces by
  // recursion, e.g. "Tools {Find, [ ] Wrap}".
  std::string text;
  for (auto* entry : children(shell)) {
    if (!text.empty()) text += ", ";
    text += shown(entry);
    // Only menu items can carry a submenu; the inner if adds nothing for entries without one.
    if (GTK_IS_MENU_ITEM(entry))
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry)))
        text += " {" + shown_tree(submenu) + "}";
  }
  return text;
}

class MenuCommandsTest : public test_support::MenuWindowFixture {
 protected:
  void SetUp() override {
    // The app is made before the listeners are attached, since both bind to app_.
    app_ = pane::testing::make_detached_app();
    (void)app_.listen_event("pane://menu-event", [this](const pane::Event& event) { chosen_.push_back(json::parse(event.payload)); });
    pane::on_menu_event(app_, [this](const pane::ApplicationHandle&, const pane::MenuActivation& activation) {
      program_chosen_.push_back(activation.id);
    });
  }

  // A window "main" showing the program's menu (File > Upload, Control+U).
  void open_window() {
    // The fixture's window gives window_ and box_. A failure there stops this helper.
    ASSERT_NO_FATAL_FAILURE(open_main_window());
    // These results are dereferenced unchecked; "CmdOrCtrl+U" binds Control+u.
    auto upload = *pane::new_menu_item(app_, "upload", "Upload", true, "CmdOrCtrl+U");
    auto file = *pane::new_submenu(app_, "File", true, {upload});
    ASSERT_TRUE(pane::set_app_menu(app_, *pane::new_menu(app_, {file})));
    // The program's bar must be shown, or visible_bars would never count it, and the later check
    // that it comes back would fail.
    gtk_widget_show_all(GTK_WIDGET(window_));
    // set_app_menu packs the program's bar first in the box. It is kept so that a page bar can be
    // told apart from it, and so the test can see it return.
    program_bar_ = children(box_).front();
  }

  // The answer as "value: <json>" or "error: <text>"; menu commands answer at once.
  std::string call(std::string command, json body) {
    // This stays empty unless the responder runs before handle_command returns; "no answer" then
    // reports it.
    std::optional<std::string> outcome;
    // The call comes from the page "main" in window "main", which is why a request for window
    // "other" is refused.
    pane::CommandCall call{.command = command, .body = std::move(body), .app = app_, .window_label = "main",
                           .webview_label = "main"};
    // Both answer kinds become one string, so the tables of refusals compare plain text.
    call.responder = pane::Responder([&outcome](std::variant<pane::Answer, pane::CommandError> result) {
      if (auto* error = std::get_if<pane::CommandError>(&result))
        outcome = "error: " + error->message;
      else
        outcome = "value: " + std::get<json>(std::get<pane::Answer>(result)).dump();
    });
    // True means the plugin knew the command. The responder captures outcome by reference, so the
    // answer is read only because menu commands answer inside this call.
    EXPECT_TRUE(app_.core().find_plugin("menu")->handle_command(call)) << command;
    return outcome.value_or("no answer");
  }
  // On an error answer, the failure is recorded and a null JSON is returned, so the test goes on.
  // substr(7) drops the seven characters of "value: ".
  json value(std::string command, json body) {
    const auto answer = call(command, std::move(body));
    EXPECT_TRUE(answer.starts_with("value: ")) << command << ": " << answer;
    return answer.starts_with("value: ") ? json::parse(answer.substr(7)) : json();
  }
  // The handle of a new menu or item.
  pane::ResourceId make(json body) { return value("new", std::move(body)).value("rid", pane::ResourceId{0}); }

  // The image is registered in the same "main" table as the menus, at four bytes per pixel; {1, 2,
  // 3, 4} is one 1×1 pixel.
  pane::ResourceId image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    return table()->add(std::make_shared<pane::Image>(*pane::image_from_rgba(std::move(rgba), width, height)));
  }
  // The table is keyed by the document label. document_gone("main") empties it.
  std::shared_ptr<pane::ResourceTable> table() { return app_.core().resources.table("main"); }

  // The menu bars in the window's content box that are shown.
  std::vector<GtkWidget*> visible_bars() {
    std::vector<GtkWidget*> bars;
    for (auto* child : children(box_))
      if (GTK_IS_MENU_BAR(child) && gtk_widget_get_visible(child)) bars.push_back(child);
    return bars;
  }
  // This is true only when an accelerator bound on the window takes the key, so false means
  // nothing is bound to it just now.
  bool press(guint key, GdkModifierType mods) { return gtk_accel_groups_activate(G_OBJECT(window_), key, mods); }

  GtkWidget* program_bar_ = nullptr;
  std::vector<json> chosen_;
  std::vector<std::string> program_chosen_;
};

TEST_F(MenuCommandsTest, NewMakesEachKindAndRefusesWhatIsNotAMenu) {
  const auto open = value("new", {{"kind", "MenuItem"}, {"id", "open"}, {"text", "&Open"}, {"accelerator", "CmdOrCtrl+O"}});
  EXPECT_EQ(open["id"], "open");
  EXPECT_EQ(open["kind"], "MenuItem");
  const pane::ResourceId item = open["rid"];
  const auto unnamed = value("new", {{"kind", "Check"}, {"text", "Wrap"}});
  // An item made without an id still gets one, with the "__pane_" prefix.
  EXPECT_TRUE(unnamed["id"].get<std::string>().starts_with("__pane_")) << unnamed.dump();
  const auto separator = value("new", {{"kind", "Predefined"}, {"item", "Separator"}});
  EXPECT_EQ(separator["kind"], "Predefined");
  // A predefined Copy answers its text in the ampersand form "&Copy".
  EXPECT_EQ(value("text", {{"rid", value("new", {{"kind", "Predefined"}, {"item", "Copy"}})["rid"]}}), "&Copy");
  const auto menu = make({{"kind", "Menu"}, {"items", {item}}});
  const auto picture = image({1, 2, 3, 4}, 1, 1);
  // An Icon item takes an image handle; a nonzero handle shows it was made.
  EXPECT_NE(make({{"kind", "Icon"}, {"text", "Logo"}, {"icon", picture}}), 0u);

  // Refusals of badly shaped arguments share this prefix, which names the offending key.
  auto args = [](const char* key) { return fmt::format("error: invalid args `{}` for command `new`: ", key); };
  // The cases cover an unknown or missing kind, a wrong value type, a bad accelerator, a missing
  // or unknown predefined item, items that are not handles, a Menu inside a Menu, a handle that is
  // not open, and an image slot given a menu handle.
  const struct {
    json body;
    std::string error;
  } refused[] = {
      {{{"kind", "Window"}}, args("kind") + "unknown variant `Window`, expected one of `Menu`, `MenuItem`, "
                                                         "`Submenu`, `Predefined`, `Check`, `Icon`"},
      {{{"text", "No kind"}}, args("kind") + "command new missing required key kind"},
      {{{"kind", "MenuItem"}, {"enabled", "yes"}}, args("enabled") + "invalid type: string \"yes\", expected a boolean"},
      {{{"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+Nope"}}, "error: menu new: `CmdOrCtrl+Nope` is not an accelerator"},
      {{{"kind", "Predefined"}}, args("item") + "command new missing required key item"},
      {{{"kind", "Predefined"}, {"item", "Print"}},
       args("item") + "unknown variant `Print`, expected one of `Separator`, `Copy`, `Cut`, `Paste`, "
                                   "`SelectAll`, `Undo`, `Redo`, `Minimize`, `Maximize`, `Fullscreen`, `Hide`, "
                                   "`CloseWindow`, `Quit`, `About`"},
      {{{"kind", "Menu"}, {"items", "all"}}, args("items") + "expected a sequence of handles"},
      {{{"kind", "Menu"}, {"items", {1.5}}}, args("items") + "expected a sequence of handles"},
      {{{"kind", "Menu"}, {"items", {menu}}},
       fmt::format("error: menu new: resource id {} is a Menu, which no menu can hold (a Submenu can be)", menu)},
      {{{"kind", "Submenu"}, {"items", {999999}}}, "error: menu new: resource id 999999 is not open"},
      {{{"kind", "Icon"}, {"icon", item}},
       fmt::format("error: menu new: resource id {} is of kind `menu`, expected `image`", item)},
  };
  const auto handles = table()->size();
  for (const auto& c : refused) EXPECT_EQ(call("new", c.body), c.error) << c.body.dump();
  // The accelerator and handle refusals come after the item would be built, yet the table size
  // must not change.
  EXPECT_EQ(table()->size(), handles) << "a refused call adds no handle";
}

TEST_F(MenuCommandsTest, ItemsStateAndStructureWithTheirRefusals) {
  const auto open = make({{"kind", "MenuItem"}, {"id", "open"}, {"text", "Open"}});
  const auto wrap = make({{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
  const auto deep = make({{"kind", "MenuItem"}, {"id", "deep"}, {"text", "Deep"}});
  const auto more = make({{"kind", "Submenu"}, {"id", "more"}, {"text", "More"}, {"items", {deep}}});
  // The starting tree is menu [open, more], with more holding [deep].
  const auto menu = make({{"kind", "Menu"}, {"items", {open, more}}});

  EXPECT_EQ(value("text", {{"rid", open}}), "Open");
  // Setters answer null on success.
  EXPECT_EQ(value("set_text", {{"rid", open}, {"text", "Open…"}}), nullptr);
  EXPECT_EQ(value("text", {{"rid", open}}), "Open…");
  EXPECT_EQ(value("set_enabled", {{"rid", open}, {"enabled", false}}), nullptr);
  EXPECT_EQ(value("is_enabled", {{"rid", open}}), false);
  EXPECT_EQ(value("is_checked", {{"rid", wrap}}), true);
  EXPECT_EQ(value("set_checked", {{"rid", wrap}, {"checked", false}}), nullptr);
  EXPECT_EQ(value("is_checked", {{"rid", wrap}}), false);
  EXPECT_EQ(value("set_accelerator", {{"rid", open}, {"accelerator", "Ctrl+Shift+O"}}), nullptr);
  // A null accelerator clears the one set just before.
  EXPECT_EQ(value("set_accelerator", {{"rid", open}, {"accelerator", nullptr}}), nullptr);

  // The same node keeps its handle; an item inside a submenu is found by its id.
  EXPECT_EQ(value("items", {{"rid", menu}}), (json{{{"rid", open}, {"id", "open"}, {"kind", "MenuItem"}},
                                                  {{"rid", more}, {"id", "more"}, {"kind", "Submenu"}}}));
  // get searches nested submenus, so "deep" is found inside "more". A missing id gives null, not
  // an error.
  EXPECT_EQ(value("get", {{"rid", menu}, {"id", "deep"}}), (json{{"rid", deep}, {"id", "deep"}, {"kind", "MenuItem"}}));
  EXPECT_EQ(value("get", {{"rid", menu}, {"id", "nothing"}}), nullptr);
  // menu becomes [open, more, wrap].
  EXPECT_EQ(value("append", {{"rid", menu}, {"items", {wrap}}}), nullptr);
  // more becomes [open, deep]; open is now held by both menu and more.
  EXPECT_EQ(value("prepend", {{"rid", more}, {"items", {open}}}), nullptr);
  // menu becomes [open, deep, more, wrap].
  EXPECT_EQ(value("insert", {{"rid", menu}, {"items", {deep}}, {"position", 1}}), nullptr);
  // This removes open from menu only; more still holds it.
  EXPECT_EQ(value("remove", {{"rid", menu}, {"item", open}}), nullptr);
  // remove_at answers the removed item, so menu becomes [more, wrap].
  EXPECT_EQ(value("remove_at", {{"rid", menu}, {"position", 0}})["rid"], deep);
  // A position past the end answers null instead of refusing.
  EXPECT_EQ(value("remove_at", {{"rid", menu}, {"position", 9}}), nullptr);
  auto ids = [&](pane::ResourceId container) {
    std::vector<std::string> list;
    for (const auto& item : value("items", {{"rid", container}})) list.push_back(item["id"]);
    return list;
  };
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"more", "wrap"}));
  EXPECT_EQ(ids(more), (std::vector<std::string>{"open", "deep"}));

  const auto picture = image({1, 2, 3, 4}, 1, 1);
  // Closing the page's handle leaves the node in more, so ids(more) still lists "deep" later,
  // while "text" on that handle is refused as not open.
  ASSERT_TRUE(table()->close(deep));  // the submenu still holds the item; only the page's handle went
  // The cases cover a command on the wrong kind of node, a submenu put into itself, a missing key,
  // an insert past the two items now in menu, removing open (already taken out of menu), a bad
  // accelerator, closed and image handles, a non-Menu bar, another window's menu, and popup given
  // only x.
  const struct {
    const char* command;
    json body;
    std::string error;
  } refused[] = {
      {"set_checked", {{"rid", open}, {"checked", true}},
       fmt::format("error: menu set_checked: resource id {} is a MenuItem, which has no check mark", open)},
      {"text", {{"rid", menu}}, fmt::format("error: menu text: resource id {} is a Menu, which has no text", menu)},
      {"append", {{"rid", open}, {"items", {wrap}}},
       fmt::format("error: menu append: resource id {} is a MenuItem, which holds no items", open)},
      {"append", {{"rid", more}, {"items", {more}}},
       fmt::format("error: menu append: resource id {} holds the menu it would be put in", more)},
      {"append", {{"rid", more}}, "error: invalid args `items` for command `append`: command append missing required key items"},
      {"insert", {{"rid", menu}, {"items", {open}}, {"position", 3}},
       "error: menu insert: position 3 is past the end of the 2 items"},
      {"remove", {{"rid", menu}, {"item", open}}, "error: menu remove: the item is not in the menu"},
      {"set_icon", {{"rid", open}, {"icon", picture}},
       fmt::format("error: menu set_icon: resource id {} is a MenuItem, which has no icon", open)},
      {"set_accelerator", {{"rid", open}, {"accelerator", "Hyper+U"}},
       "error: menu set_accelerator: `Hyper+U` is not an accelerator"},
      {"text", {{"rid", deep}}, fmt::format("error: menu text: resource id {} is not open", deep)},
      {"text", {{"rid", picture}}, fmt::format("error: menu text: resource id {} is of kind `image`, expected `menu`", picture)},
      {"set_text", {{"rid", open}}, "error: invalid args `text` for command `set_text`: command set_text missing required key text"},
      {"set_as_app_menu", {{"rid", more}},
       fmt::format("error: menu set_as_app_menu: resource id {} is a Submenu, which cannot be a menu bar (a Menu can)", more)},
      {"set_as_window_menu", {{"rid", menu}, {"window", "other"}},
       "error: menu set_as_window_menu: a page sets the menu of its own window (main) only, not of other"},
      {"popup", {{"rid", menu}, {"x", 10}}, "error: invalid args `y` for command `popup`: expected both x and y, or neither"},
  };
  for (const auto& c : refused) EXPECT_EQ(call(c.command, c.body), c.error) << c.command << " " << c.body.dump();
  // The refused append of more into itself left more unchanged.
  EXPECT_EQ(ids(more), (std::vector<std::string>{"open", "deep"}));

  // An item held in many places shows in each: a few handles must not ask for more entries than the bound.
  const auto wide = make({{"kind", "Submenu"}, {"items", std::vector<pane::ResourceId>(150, open)}});
  // The menu shows 150 × 150 = 22500 copies of open, plus the 150 wide entries and the outer
  // submenu. That is past 20000 from only a few handles.
  const auto huge = make({{"kind", "Menu"}, {"items", {make({{"kind", "Submenu"}, {"items", std::vector<pane::ResourceId>(150, wide)}})}}});
  EXPECT_EQ(call("set_as_app_menu", {{"rid", huge}}), "error: menu set_as_app_menu: the page's menus would show more than 20000 entries");
  EXPECT_EQ(call("popup", {{"rid", huge}}), "error: menu popup: the page's menus would show more than 20000 entries");

  // Nothing to do on this desktop, but a handle that is not a menu is still refused.
  EXPECT_EQ(value("set_as_help_menu_for_nsapp", {{"rid", more}}), nullptr);
  EXPECT_EQ(value("set_as_windows_menu_for_nsapp", {{"rid", more}}), nullptr);
  EXPECT_EQ(call("set_as_help_menu_for_nsapp", {{"rid", picture}}),
            fmt::format("error: menu set_as_help_menu_for_nsapp: resource id {} is of kind `image`, expected `menu`", picture));
}

TEST_F(MenuCommandsTest, APageMenuBarStandsInForTheWindowsMenuUntilTheDocumentGoes) {
  // The bar checks need real GTK widgets on a display; without one, the test is skipped.
  if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  open_window();
  const auto find = make({{"kind", "MenuItem"}, {"id", "find"}, {"text", "&Find"}, {"accelerator", "CmdOrCtrl+K"}});
  const auto wrap = make({{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}});
  const auto logo = make({{"kind", "Icon"}, {"id", "logo"}, {"text", "Logo"}});
  const auto tools = make({{"kind", "Submenu"}, {"text", "Tools"}, {"items", {find, wrap}}});
  const auto menu = make({{"kind", "Menu"}, {"items", {tools}}});
  // Without a "window" key, the page sets its own window's menu.
  EXPECT_EQ(value("set_as_window_menu", {{"rid", menu}}), nullptr);

  auto bars = visible_bars();
  ASSERT_EQ(bars.size(), 1u);
  GtkWidget* bar = bars[0];
  EXPECT_NE(bar, program_bar_);
  EXPECT_EQ(children(box_).front(), bar) << "the page's bar sits above the webview";
  // logo is not in tools yet.
  EXPECT_EQ(shown_tree(bar), "Tools {Find, [ ] Wrap}");

  // Its accelerators act and reach the page; the program's menu is off meanwhile.
  EXPECT_TRUE(press(GDK_KEY_k, GDK_CONTROL_MASK));
  // The program's Control+U is unbound while the page's bar stands in.
  EXPECT_FALSE(press(GDK_KEY_u, GDK_CONTROL_MASK));
  GtkWidget* tools_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children(bar).front()));
  // Entry 1 of Tools is Wrap; activating it toggles the check and sends "wrap".
  gtk_menu_item_activate(GTK_MENU_ITEM(children(tools_menu).at(1)));
  EXPECT_EQ(chosen_, (std::vector<json>{"find", "wrap"}));
  EXPECT_TRUE(program_chosen_.empty());
  EXPECT_EQ(value("is_checked", {{"rid", wrap}}), true) << "the user's check reaches the item";

  // Changes show at once, in the bar that shows the item.
  value("set_text", {{"rid", find}, {"text", "Find &Again"}});
  value("set_enabled", {{"rid", find}, {"enabled", false}});
  value("set_checked", {{"rid", wrap}, {"checked", false}});
  value("set_icon", {{"rid", logo}, {"icon", image(std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4)}});
  value("append", {{"rid", tools}, {"items", {logo}}});
  value("set_accelerator", {{"rid", find}, {"accelerator", "F3"}});
  // "Find &Again" shows without its marker. find is disabled, Wrap is unchecked again, and logo,
  // now holding a 4×4 picture, is appended. The F3 accelerator does not appear in this text.
  EXPECT_EQ(shown_tree(bar), "Tools {Find Again (off), [ ] Wrap, Logo +icon}");
  // None of the setters above, set_checked included, raised an event.
  EXPECT_EQ(chosen_.size(), 2u) << "a change of the page's own is not a choice";
  value("set_enabled", {{"rid", find}, {"enabled", true}});
  // Ctrl+K went when the accelerator was replaced by F3, which works once find is enabled again.
  EXPECT_FALSE(press(GDK_KEY_k, GDK_CONTROL_MASK));
  EXPECT_TRUE(press(GDK_KEY_F3, GdkModifierType(0)));
  EXPECT_EQ(chosen_.back(), "find");

  const auto wide = make({{"kind", "Submenu"}, {"items", std::vector<pane::ResourceId>(150, find)}});
  const auto huge = make({{"kind", "Submenu"}, {"items", std::vector<pane::ResourceId>(150, wide)}});
  // This would add 150 × 150 finds to a bar that is already shown.
  EXPECT_EQ(call("append", {{"rid", tools}, {"items", {huge}}}),
            "error: menu append: the page's menus would show more than 20000 entries");
  // The refused append left the bar as it was; only the re-enable shows, as "(off)" is gone.
  EXPECT_EQ(shown_tree(bar), "Tools {Find Again, [ ] Wrap, Logo +icon}");

  // A second bar replaces the first.
  const auto second = make({{"kind", "Menu"}, {"items", {make({{"kind", "Submenu"}, {"text", "Second"}})}}});
  // The page's new bar replaces its first one, not the program's, and F3 goes with the first one.
  EXPECT_EQ(value("set_as_app_menu", {{"rid", second}}), nullptr);
  ASSERT_EQ(visible_bars().size(), 1u);
  EXPECT_EQ(shown_tree(visible_bars()[0]), "Second {}");
  EXPECT_FALSE(press(GDK_KEY_F3, GdkModifierType(0)));

  // The document goes: the program's menu comes back, with its accelerators.
  app_.core().document_gone("main");
  EXPECT_EQ(visible_bars(), (std::vector<GtkWidget*>{program_bar_}));
  EXPECT_EQ(children(box_).size(), 2u) << "the page's bars are gone, not hidden";
  EXPECT_TRUE(press(GDK_KEY_u, GDK_CONTROL_MASK));
  EXPECT_EQ(program_chosen_, (std::vector<std::string>{"upload"}));
}

TEST_F(MenuCommandsTest, AContextMenuShowsAtAPositionAndItsChoiceReachesThePage) {
  if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  open_window();
  GtkWidget* view = GTK_WIDGET(app_.core().webviews["main"]->webview());
  // The test waits, up to 10, for the webview to be mapped before asking for the popup.
  ASSERT_TRUE(test_support::run_main_loop_until([view] { return gtk_widget_get_mapped(view); }, 10)) << "the window is not shown";
  // Ctrl+L is shown on the entry, but the check below finds it unbound.
  const auto copy = make({{"kind", "MenuItem"}, {"id", "copy-link"}, {"text", "Copy Link"}, {"accelerator", "Ctrl+L"}});
  const auto menu = make({{"kind", "Menu"}, {"items", {copy, make({{"kind", "Predefined"}, {"item", "Separator"}})}}});
  EXPECT_EQ(value("popup", {{"rid", menu}, {"x", 20}, {"y", 30}}), nullptr);

  GtkWidget* popup = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // A shown GtkMenu lives in its own toplevel window, so the toplevels are searched for one that
  // holds a visible menu.
  for (GList* at = windows; at; at = at->next)
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data)); child && GTK_IS_MENU(child) && gtk_widget_get_visible(child))
      popup = child;
  g_list_free(windows);
  ASSERT_NE(popup, nullptr) << "no context menu is shown";
  EXPECT_EQ(shown_tree(popup), "Copy Link, -");
  EXPECT_FALSE(press(GDK_KEY_l, GDK_CONTROL_MASK)) << "a context menu's accelerators are shown, not bound";

  // The menu is closed in the table before the entry is chosen.
  ASSERT_TRUE(table()->close(menu));  // the page lets go while the menu shows: the choice still arrives
  // TRUE also closes the menu once the item is activated.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), children(popup).front(), TRUE);
  // The loop is drained until nothing is pending, so a choice delivered through the main loop has
  // arrived before the check.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(chosen_, (std::vector<json>{"copy-link"}));
  EXPECT_TRUE(program_chosen_.empty());
}

TEST_F(MenuCommandsTest, TenThousandMenusGoWithTheirDocument) {
  const auto before = table()->size();
  const auto picture = image({1, 2, 3, 4}, 1, 1);
  // The test keeps its own owner of the image to watch its use count.
  auto held = *table()->get<pane::Image>(picture);
  for (int i = 0; i < 10000; ++i) {
    const auto item = make({{"kind", "Icon"}, {"text", "Item"}, {"icon", picture}});
    // Each round makes three handles: the Icon item, its Submenu and the Menu.
    make({{"kind", "Menu"}, {"items", {make({{"kind", "Submenu"}, {"items", {item}}})}}});
  }
  // The table grows by 1 image plus 10000 × 3 = 30000 menu handles.
  EXPECT_EQ(table()->size(), before + 1 + 30000);
  // 10000 icon items share the image, plus the table's entry and held, giving 10002.
  EXPECT_EQ(held.use_count(), 10000 + 2);

  app_.core().document_gone("main");
  EXPECT_EQ(table()->size(), 0u);
  // Only held is left, so no item outlives the document's table.
  EXPECT_EQ(held.use_count(), 1) << "every menu and item went, and let go of the icon";
}

}  // namespace
