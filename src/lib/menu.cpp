/*
 * Builds the menu bar through a helper that creates each item and records the first failure. Once
 * an item fails, every later item, every submenu and the final menu come back empty, and the build
 * returns that first error. Each submenu's list of items is built before the submenu call runs, so
 * the items exist before the submenu that takes them.
 */
#include "src/lib/menu.hpp"

#include "src/lib/about.hpp"

namespace ombrelta {

namespace {

using pane::MenuItem;
using Kind = pane::PredefinedMenuItemKind;

// Collects items in order and keeps the first error, so the tree reads as the menu does.
class MenuBuilder {
 public:
  explicit MenuBuilder(const pane::ApplicationHandle& app) : app_(app) {}

  MenuItem text(std::string_view id, std::string label, std::optional<std::string_view> accelerator = std::nullopt) {
    return keep(pane::new_menu_item(app_, std::string(id), std::move(label), true, accelerator));
  }
  MenuItem predefined(Kind kind, std::optional<std::string> label = std::nullopt,
                      std::optional<pane::AboutDetails> about = std::nullopt) {
    return keep(pane::new_predefined_menu_item(app_, kind, std::move(label), std::move(about)));
  }
  MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    // This is checked before creating anything, because an item in the list may already be null
    // from an earlier failure.
    if (error_) return nullptr;
    return keep(pane::new_submenu(app_, std::move(title), true, std::move(items)));
  }
  base::Result<pane::MenuRef> menu(std::vector<MenuItem> submenus) {
    // Only a build in which no item failed reaches new_menu. Otherwise the stored error is
    // returned.
    if (error_) return std::unexpected(*error_);
    return pane::new_menu(app_, std::move(submenus));
  }

 private:
  MenuItem keep(base::Result<MenuItem> item) {
    // Errors after the first are never recorded, so the error reported is always the first one.
    if (error_) return nullptr;
    if (!item) {
      error_ = item.error();
      return nullptr;
    }
    return *item;
  }

  // Holds a reference, so the builder must not outlive the handle it was given.
  const pane::ApplicationHandle& app_;
  std::optional<base::Error> error_;
};

}  // namespace

base::Result<pane::MenuRef> build_app_menu(const pane::ApplicationHandle& app) {
  MenuBuilder m(app);
  // Items are created in list order, because the elements of a braced list are evaluated left to
  // right. A failing item suppresses every item after it.
  MenuItem file = m.submenu("File", {
                                        m.text(menu_id::upload, "Upload\u2026", "CmdOrCtrl+U"),
                                        m.text(menu_id::settings, "Settings\u2026", "CmdOrCtrl+,"),
                                        m.predefined(Kind::separator),
                                        m.predefined(Kind::quit, "Quit Ombrelta"),
                                    });
  MenuItem edit = m.submenu("Edit", {
                                        m.predefined(Kind::cut),
                                        m.predefined(Kind::copy),
                                        m.predefined(Kind::paste),
                                        m.predefined(Kind::select_all),
                                    });
  MenuItem view = m.submenu("View", {
                                        m.text(menu_id::reload, "Reload", "CmdOrCtrl+R"),
                                        m.text(menu_id::force_reload, "Force Reload", "CmdOrCtrl+Shift+R"),
                                    });
  MenuItem help = m.submenu("Help", {
                                        m.predefined(Kind::about, "About Ombrelta", build_about_metadata()),
                                        m.text(menu_id::open_privacy, "Privacy Policy"),
                                        m.text(menu_id::open_support, "Contact Support"),
                                    });
  return m.menu({file, edit, view, help});
}

}  // namespace ombrelta
