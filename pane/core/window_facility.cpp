/*
 * Answers a page's questions about its window and webview, and carries out the maximise and
 * inspector toggles, as two plug-ins. Most commands first resolve their target through `target`:
 * the optional `label` argument, else the caller's own window or webview label, with a rejection
 * when the label is malformed or names no live window. Window queries share one wrapper that turns
 * a plain function of the Webview into a resolved JSON answer. Geometry is given in physical
 * pixels: exact X server figures on an X11 display, else the toolkit's logical figures multiplied
 * by the scale factor. Monitors become JSON objects with name, position, size, work area and
 * scale.
 */
#include "pane/core/window_facility.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/webview.hpp"

// Last: Xlib's macros (None, Status, Success...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pane {

namespace {

using nlohmann::json;

// A rectangle on the desktop, in physical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
json position_of(const Rect& r) { return position_json(r.x, r.y); }
json size_of(const Rect& r) { return size_json(r.width, r.height); }

// The window named by the optional `label` argument, else the calling one; rejects the call otherwise.
Webview* target(CommandCall& call, const std::string& fallback, std::string_view kind) {
  // Upholds the main-thread rule that the Webview header states, since both the webview map and
  // the GTK objects are read here.
  assert_main_thread("a window query");
  // A `label` that is present but malformed rejects the call; an absent one gives an empty
  // optional, so the fallback label is used.
  auto label = read_optional_arg<std::string>(call, "label");
  if (!label) {
    call.responder.reject(std::move(label.error().message));
    return nullptr;
  }
  const std::string& name = label->value_or(fallback);
  auto& webviews = call.app.core().webviews;
  auto found = webviews.find(name);
  // An entry without a window counts as missing, so every query function below can rely on a real
  // GtkWindow.
  if (found == webviews.end() || !found->second->window()) {
    call.responder.reject(fmt::format("{} not found: `{}`", kind, name));
    return nullptr;
  }
  return found->second.get();
}

GdkWindow* gdk_window_of(Webview& view) {
  GtkWidget* widget = GTK_WIDGET(view.window());
  gtk_widget_realize(widget);  // a window that was never shown has no GDK window yet
  return gtk_widget_get_window(widget);
}

// The integer factor between logical and physical pixels (2 on a doubled display), used by every
// fallback conversion below.
int scale_of(Webview& view) { return gtk_widget_get_scale_factor(GTK_WIDGET(view.window())); }

// The client area and the frame around it as the X server has them, exact in physical pixels (the
// toolkit's own figures are logical and rounded down at scale factors above 1).
std::optional<std::pair<Rect, Rect>> x11_inner_and_outer(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  // On any other display, such as Wayland, the caller falls back to the toolkit's logical figures.
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(window);
  const Window root = DefaultRootWindow(x);

  // X errors, such as a window that is destroyed meanwhile, are trapped rather than left to the
  // default handler; the pop below reports whether any occurred.
  gdk_x11_display_error_trap_push(display);
  Rect inner, outer;
  Window ignored_window = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  int ignored = 0;
  // XGetGeometry's own x/y are relative to the parent, so the client origin comes from translating
  // (0,0) into root coordinates instead.
  bool ok = XGetGeometry(x, xid, &ignored_window, &ignored, &ignored, &width, &height, &border, &depth) &&
            XTranslateCoordinates(x, xid, root, 0, 0, &inner.x, &inner.y, &ignored_window);
  inner.width = static_cast<int>(width);
  inner.height = static_cast<int>(height);
  // Until a frame is found, the outer rectangle equals the client area, so an undecorated window
  // reports the same figures for both.
  outer = inner;

  // The window manager's frame: _NET_FRAME_EXTENTS (left, right, top, bottom) when it says so, else the
  // ancestor that is a child of the root window (a reparenting window manager's frame, or the window).
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom extents = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  if (ok &&
      XGetWindowProperty(x, xid, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 4) {
    // Format-32 properties come back as an array of long, so the four edges are read as long.
    // Example: inner (100,80) 800x600 with edges 2,2,30,2 gives outer (98,50) 804x632.
    const auto* edges = reinterpret_cast<const long*>(data);
    outer = {inner.x - static_cast<int>(edges[0]), inner.y - static_cast<int>(edges[2]),
             inner.width + static_cast<int>(edges[0] + edges[1]), inner.height + static_cast<int>(edges[2] + edges[3])};
  } else if (ok) {
    Window at = xid, parent = 0, found_root = 0;
    Window* children = nullptr;
    unsigned child_count = 0;
    // Climbs parents until the next parent is the root or none; that last window is the top-level
    // frame. XQueryTree's child list is unused but must still be freed.
    while (ok && (ok = XQueryTree(x, at, &found_root, &parent, &children, &child_count))) {
      if (children) XFree(children);
      if (parent == found_root || parent == 0) break;
      at = parent;
    }
    int fx = 0, fy = 0;
    // Only when the walk rose above the client window; the frame's position is then relative to
    // the root, and its border is counted on both sides, so 804x632 with border 1 becomes 806x634.
    if (ok && at != xid && XGetGeometry(x, at, &ignored_window, &fx, &fy, &width, &height, &border, &depth))
      outer = {fx, fy, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
  }
  if (data) XFree(data);
  // Any trapped X error or failed call discards both rectangles, and the caller uses the toolkit's
  // figures instead.
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) return std::nullopt;
  return std::pair{inner, outer};
}

std::pair<Rect, Rect> inner_and_outer(Webview& view) {
  GdkWindow* window = gdk_window_of(view);
  // Fallback: the logical origin, size and frame are multiplied by the scale, so an origin of
  // (50,40) at scale 2 is reported as (100,80), keeping whatever rounding the toolkit applied.
  if (auto exact = x11_inner_and_outer(window)) return *exact;
  const int scale = scale_of(view);
  Rect inner;
  gdk_window_get_origin(window, &inner.x, &inner.y);
  inner.width = gdk_window_get_width(window);
  inner.height = gdk_window_get_height(window);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(window, &frame);
  auto physical = [scale](Rect r) { return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale}; };
  return {physical(inner), physical(Rect{frame.x, frame.y, frame.width, frame.height})};
}

// The same scaling as in inner_and_outer, applied to monitor rectangles at each monitor's own
// factor.
Rect physical(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

json monitor_json(GdkMonitor* monitor) {
  // A null monitor becomes JSON null, so a query that finds no monitor resolves null instead of
  // failing.
  if (!monitor) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const Rect area = physical(geometry, scale), work_area = physical(work, scale);
  const char* model = gdk_monitor_get_model(monitor);
  // `name` is null when the toolkit has no model text; `scaleFactor` is sent as a double although
  // GDK's factor is an integer.
  return {{"name", model ? json(model) : json()},
          {"position", position_of(area)},
          {"size", size_of(area)},
          {"workArea", {{"position", position_of(work_area)}, {"size", size_of(work_area)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

GdkDisplay* display_of(Webview& view) { return gtk_widget_get_display(GTK_WIDGET(view.window())); }

std::optional<std::pair<double, double>> cursor_position(Webview& view) {
  GdkDisplay* display = display_of(view);
  // On X11 the pointer is read in root coordinates, which are already physical; elsewhere, or when
  // that query fails, the default seat's pointer is read in logical units and scaled.
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    gdk_x11_display_error_trap_push(display);
    const bool ok =
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask);
    if (gdk_x11_display_error_trap_pop(display) == 0 && ok) return std::pair{double(root_x), double(root_y)};
  }
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  double x = 0, y = 0;
  // The screen out-parameter is not wanted, hence the null.
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  const int scale = scale_of(view);
  return std::pair{x * scale, y * scale};
}

// Reads the state bits GDK holds for the window; gdk_window_of realizes a window that was never
// shown.
bool has_state(Webview& view, GdkWindowState flag) { return gdk_window_get_state(gdk_window_of(view)) & flag; }

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  base::GCharsPtr theme;
  // Both properties are read in one call; GCharsPtr takes ownership of the returned theme name.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", theme.out(), nullptr);
  // A theme that is dark by itself ("Adwaita-dark") makes the window dark without the preference.
  return dark || (theme && base::ascii_lowercase(theme.get()).ends_with("-dark"));
}

// GTK keeps no maximisable flag, so the settings' value is combined with resizability: a
// fixed-size window never counts as maximisable.
bool maximizable(Webview& view) { return view.maximizable() && gtk_window_get_resizable(view.window()); }

// Plug-in named `window`; its constructor registers every command, most of them through `query`.
class WindowFacility final : public Plugin {
 public:
  WindowFacility() {
    query("title", [](Webview& w) -> json {
      const char* title = gtk_window_get_title(w.window());
      // A window without a title answers an empty string, not null.
      return title ? title : "";
    });
    query("scale_factor", [](Webview& w) -> json { return static_cast<double>(scale_of(w)); });
    // Each geometry query recomputes both rectangles and keeps only the half it needs.
    query("inner_position", [](Webview& w) -> json { return position_of(inner_and_outer(w).first); });
    query("outer_position", [](Webview& w) -> json { return position_of(inner_and_outer(w).second); });
    query("inner_size", [](Webview& w) -> json { return size_of(inner_and_outer(w).first); });
    query("outer_size", [](Webview& w) -> json { return size_of(inner_and_outer(w).second); });
    query("is_fullscreen", [](Webview& w) -> json { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
    query("is_minimized", [](Webview& w) -> json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
    query("is_maximized", [](Webview& w) -> json { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); });
    query("is_always_on_top", [](Webview& w) -> json { return has_state(w, GDK_WINDOW_STATE_ABOVE); });
    query("is_focused", [](Webview& w) -> json { return bool(gtk_window_is_active(w.window())); });
    query("is_decorated", [](Webview& w) -> json { return bool(gtk_window_get_decorated(w.window())); });
    query("is_resizable", [](Webview& w) -> json { return bool(gtk_window_get_resizable(w.window())); });
    query("is_maximizable", [](Webview& w) -> json { return maximizable(w); });
    // Taken from the settings alone, since GTK keeps no minimisable flag.
    query("is_minimizable", [](Webview& w) -> json { return w.minimizable(); });
    query("is_closable", [](Webview& w) -> json { return bool(gtk_window_get_deletable(w.window())); });
    query("is_visible", [](Webview& w) -> json { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window()))); });
    query("is_enabled", [](Webview& w) -> json { return bool(gtk_widget_is_sensitive(GTK_WIDGET(w.window()))); });
    query("theme", [](Webview&) -> json { return prefers_dark() ? "dark" : "light"; });
    query("current_monitor", [](Webview& w) -> json {
      return monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk_window_of(w)));
    });
    query("primary_monitor",
          [](Webview& w) -> json { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); });
    query("available_monitors", [](Webview& w) -> json {
      GdkDisplay* display = display_of(w);
      json monitors = json::array();
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      return monitors;
    });
    query("cursor_position", [](Webview& w) -> json {
      auto at = cursor_position(w);
      // When neither source gives a position, the answer is null.
      if (!at) return nullptr;
      return {{"x", at->first}, {"y", at->second}};
    });
    // Notions of other platforms: Linux windows have neither.
    query("activity_name", [](Webview&) -> json { return nullptr; });
    query("scene_identifier", [](Webview&) -> json { return nullptr; });

    add_command("monitor_from_point", [](CommandCall& call) {
      auto x = read_required_arg<double>(call, "x");
      // Each missing or wrongly typed argument rejects with its own message before any window
      // lookup.
      if (!x) return call.responder.reject(std::move(x.error().message));
      auto y = read_required_arg<double>(call, "y");
      if (!y) return call.responder.reject(std::move(y.error().message));
      // The target window only supplies the display; the point is tested against every monitor of
      // that display.
      Webview* view = target(call, call.window_label, "window");
      if (!view) return;
      // The monitor that holds the point; none between or beyond them (the toolkit would pick the nearest).
      GdkDisplay* display = display_of(*view);
      // Each monitor's geometry is scaled by its own factor and tested as a half-open rectangle: a
      // monitor at (1920,0) of size 1280x1024 at scale 1 holds x=1920 but not x=3200.
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const Rect area = physical(geometry, gdk_monitor_get_scale_factor(monitor));
        if (*x >= area.x && *x < area.x + area.width && *y >= area.y && *y < area.y + area.height)
          return call.responder.resolve(monitor_json(monitor));
      }
      call.responder.resolve(nullptr);
    });
    // Lists only entries that have a window, the same test that `target` applies.
    add_command("get_all_windows", [](CommandCall& call) {
      json labels = json::array();
      for (const auto& [label, view] : call.app.core().webviews)
        if (view->window()) labels.push_back(label);
      call.responder.resolve(std::move(labels));
    });
    add_command("internal_toggle_maximize", [](CommandCall& call) {
      Webview* view = target(call, call.window_label, "window");
      if (!view) return;
      // The title bar's double click: a window that may not be maximised stays as it is.
      if (maximizable(*view)) {
        if (has_state(*view, GDK_WINDOW_STATE_MAXIMIZED))
          gtk_window_unmaximize(view->window());
        else
          gtk_window_maximize(view->window());
      }
      // Resolves null whether or not the state changed, so the page cannot tell a refused toggle
      // from a done one.
      call.responder.resolve(nullptr);
    });
  }
  std::string_view name() const override { return "window"; }

 private:
  // Wraps a plain function as a command; `target` has already rejected a missing window, so
  // `answer` is only ever called with one that exists.
  void query(std::string command, json (*answer)(Webview&)) {
    add_command(std::move(command), [answer](CommandCall& call) {
      if (Webview* view = target(call, call.window_label, "window")) call.responder.resolve(answer(*view));
    });
  }
};

// Plug-in named `webview`; each map entry holds one window and its webview under a single label.
class WebviewFacility final : public Plugin {
 public:
  WebviewFacility() {
    add_command("get_all_webviews", [](CommandCall& call) {
      json webviews = json::array();
      for (const auto& [label, view] : call.app.core().webviews)
        if (view->webview()) webviews.push_back({{"label", label}, {"windowLabel", label}});
      call.responder.resolve(std::move(webviews));
    });
    add_command("webview_position", [](CommandCall& call) {
      // Looked up by the caller's webview label; `target` checks for a window, not for a webview.
      Webview* view = target(call, call.webview_label, "webview");
      if (!view) return;
      // Within its window's client area.
      int x = 0, y = 0;
      // The webview's top-left offset inside its window in logical pixels, scaled so that, for
      // example, (0,30) at scale 2 becomes (0,60).
      gtk_widget_translate_coordinates(GTK_WIDGET(view->webview()), GTK_WIDGET(view->window()), 0, 0, &x, &y);
      const int scale = scale_of(*view);
      call.responder.resolve(position_json(x * scale, y * scale));
    });
    add_command("webview_size", [](CommandCall& call) {
      Webview* view = target(call, call.webview_label, "webview");
      if (!view) return;
      GtkAllocation allocation{};
      // The allocation is in logical pixels, so it is scaled like the position above.
      gtk_widget_get_allocation(GTK_WIDGET(view->webview()), &allocation);
      const int scale = scale_of(*view);
      call.responder.resolve(size_json(allocation.width * scale, allocation.height * scale));
    });
    add_command("internal_toggle_devtools", [](CommandCall& call) {
      Webview* view = target(call, call.webview_label, "webview");
      if (!view) return;
      // Developer extras are set when the webview is built, so without them the inspector cannot
      // be opened.
      if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view->webview())))
        return call.responder.reject("internal_toggle_devtools: the developer tools are not enabled in this build");
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view->webview());
      // The inspector has a web view only while it is shown, so its presence decides between close
      // and show.
      if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
      else
        webkit_web_inspector_show(inspector);
      call.responder.resolve(nullptr);
    });
  }
  std::string_view name() const override { return "webview"; }
};

}  // namespace

// Each call builds a fresh plug-in whose commands are all registered in its constructor.
std::unique_ptr<Plugin> make_window_facility() { return std::make_unique<WindowFacility>(); }
std::unique_ptr<Plugin> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace pane
