// Owning references: copies take a reference, drops release one, adopt takes over the caller's, sink
// takes a floating one; GError slots free what they hold.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "base/gref.hpp"

namespace {

unsigned references(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GRef, CountsReferencesOfGObjects) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(raw);  // the test's own, so the object outlives the GRefs
  {
    auto owner = base::GRef<GObject>::adopt(raw);
    EXPECT_EQ(references(raw), 2u);
    {
      auto copy = owner;
      auto other = base::GRef<GObject>::retain(raw);
      EXPECT_EQ(references(raw), 4u);
      base::GRef<GObject> moved = std::move(copy);
      EXPECT_FALSE(copy);
      EXPECT_EQ(references(raw), 4u);
      other = moved;  // assignment releases what it held and takes another
      EXPECT_EQ(references(raw), 4u);
    }
    EXPECT_EQ(references(raw), 2u);
  }
  EXPECT_EQ(references(raw), 1u);
  g_object_unref(raw);

  // A floating object becomes ours without an extra reference.
  auto floating = base::GRef<GObject>::sink(G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
  EXPECT_FALSE(g_object_is_floating(floating.get()));
  EXPECT_EQ(references(floating.get()), 1u);
}

TEST(GRef, VariantsBytesAndErrors) {
  auto value = base::GRef<GVariant>::sink(g_variant_new_string("x"));
  EXPECT_FALSE(g_variant_is_floating(value.get()));
  auto copy = value;
  EXPECT_STREQ(g_variant_get_string(copy.get(), nullptr), "x");

  auto bytes = base::GRef<GBytes>::adopt(g_bytes_new("abc", 3));
  EXPECT_EQ(g_bytes_get_size(base::GRef<GBytes>(bytes).get()), 3u);

  base::GErrorPtr error;
  base::GCharsPtr contents;
  EXPECT_FALSE(g_file_get_contents("/no/such/file", contents.out(), nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, G_FILE_ERROR_NOENT);
  // Reusing the slot frees the first error before GLib fills it again.
  EXPECT_FALSE(g_file_get_contents("/no/such/other", contents.out(), nullptr, error.out()));
  EXPECT_NE(std::string(base::error_message(error, "none")).find("other"), std::string::npos);
  EXPECT_STREQ(base::error_message(base::GErrorPtr(), "none"), "none");
}

}  // namespace
