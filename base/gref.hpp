#pragma once
// Owning references to GLib's reference-counted objects, and sole owners of what GLib hands over to be
// freed. One style everywhere: a GRef is what holds a GObject, GVariant, GBytes, ...; nothing calls
// g_object_unref by hand.
//
//   auto loop = base::GRef<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));  // a new reference: ours
//   auto bus = base::GRef<GDBusConnection>::adopt(g_bus_get_sync(...));
//   auto view = base::GRef<WebKitWebView>::retain(existing);                   // one more reference
//   auto value = base::GRef<GVariant>::sink(g_variant_new("(ss)", a, b));     // a floating one
//   base::GErrorPtr error;  g_file_get_contents(path, &text, nullptr, error.out());
//
// Copying a GRef takes another reference, dropping it releases one; any thread, as far as the object
// itself may be released there (toolkit objects: the main thread only).
#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace base {

// How a type is referenced. The primary template serves every GObject type; other types that we hold
// have their own below (and a library's own boxed types may add theirs next to where they are used).
template <class T>
struct GRefTraits {
  static void ref(T* object) { g_object_ref(object); }
  static void unref(T* object) { g_object_unref(object); }
  static void ref_sink(T* object) { g_object_ref_sink(object); }
};

template <>
struct GRefTraits<GVariant> {
  static void ref(GVariant* value) { g_variant_ref(value); }
  static void unref(GVariant* value) { g_variant_unref(value); }
  static void ref_sink(GVariant* value) { g_variant_ref_sink(value); }
};

template <>
struct GRefTraits<GBytes> {
  static void ref(GBytes* bytes) { g_bytes_ref(bytes); }
  static void unref(GBytes* bytes) { g_bytes_unref(bytes); }
  static void ref_sink(GBytes* bytes) { g_bytes_ref(bytes); }
};

template <>
struct GRefTraits<GMainLoop> {
  static void ref(GMainLoop* loop) { g_main_loop_ref(loop); }
  static void unref(GMainLoop* loop) { g_main_loop_unref(loop); }
  static void ref_sink(GMainLoop* loop) { g_main_loop_ref(loop); }
};

template <>
struct GRefTraits<GMainContext> {
  static void ref(GMainContext* context) { g_main_context_ref(context); }
  static void unref(GMainContext* context) { g_main_context_unref(context); }
  static void ref_sink(GMainContext* context) { g_main_context_ref(context); }
};

template <>
struct GRefTraits<GSource> {
  static void ref(GSource* source) { g_source_ref(source); }
  static void unref(GSource* source) { g_source_unref(source); }
  static void ref_sink(GSource* source) { g_source_ref(source); }
};

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  // Takes over a reference the caller owns: what a *_new or *_get_sync function returns.
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a reference of its own to an object that someone else keeps.
  static GRef retain(T* object) {
    if (object) GRefTraits<T>::ref(object);
    return adopt(object);
  }
  // Takes a floating reference (a new GVariant or widget); on an object that is not floating, one more.
  static GRef sink(T* object) {
    if (object) GRefTraits<T>::ref_sink(object);
    return adopt(object);
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_) GRefTraits<T>::ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference up to the caller, who must release it.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) GRefTraits<T>::unref(object);
  }

  friend bool operator==(const GRef& a, const GRef& b) { return a.object_ == b.object_; }
  friend bool operator==(const GRef& a, std::nullptr_t) { return a.object_ == nullptr; }

 private:
  T* object_ = nullptr;
};

// Sole owner of something GLib hands over to be freed with `Free` (an error, a text, a list of texts).
template <class T, auto Free>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* value) : value_(value) {}
  GOwned(GOwned&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() { reset(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // For a GLib out-parameter: drops what is held and hands GLib the slot.
  T** out() {
    reset();
    return &value_;
  }
  [[nodiscard]] T* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (T* value = std::exchange(value_, nullptr)) Free(value);
  }

 private:
  T* value_ = nullptr;
};

using GErrorPtr = GOwned<GError, g_error_free>;
using GCharsPtr = GOwned<char, g_free>;
using GStrvPtr = GOwned<char*, g_strfreev>;

// The message of an error slot, or `fallback` when GLib left it empty.
inline const char* error_message(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

// A C++ value handed to a C callback as user data and deleted by its destroy notify, instead of a
// new/delete pair written out at each call:
//   g_idle_add_full(priority, callback, UserData<Job>::make(std::move(job)), UserData<Job>::destroy);
//   g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), UserData<Activation>::make(activation),
//                         UserData<Activation>::destroy_closure, GConnectFlags{});
template <class T>
struct UserData {
  static gpointer make(T value) { return new T(std::move(value)); }
  static T& of(gpointer data) { return *static_cast<T*>(data); }
  static void destroy(gpointer data) { delete static_cast<T*>(data); }
  static void destroy_closure(gpointer data, GClosure*) { delete static_cast<T*>(data); }
};

}  // namespace base
