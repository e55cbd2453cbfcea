/*
 * Tells base::GRef how to take and drop references on three WebKit and libsoup boxed types, each
 * through that type's own ref and unref functions. Their ref_sink only adds a reference, since
 * these types have no floating reference to sink.
 */
#pragma once
// How base::GRef holds WebKit's and libsoup's boxed types (GObject types need nothing here).
#include <webkit2/webkit2.h>

#include "base/gref.hpp"

template <>
struct base::GRefTraits<WebKitUserScript> {
  static void ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
  static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
  static void ref_sink(WebKitUserScript* script) { webkit_user_script_ref(script); }
};

template <>
struct base::GRefTraits<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
  static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
  // A held reply keeps its page promise unsettled; letting the last reference go settles it.
  static void ref_sink(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
};

template <>
struct base::GRefTraits<SoupMessageHeaders> {
  static void ref(SoupMessageHeaders* headers) { soup_message_headers_ref(headers); }
  static void unref(SoupMessageHeaders* headers) { soup_message_headers_unref(headers); }
  static void ref_sink(SoupMessageHeaders* headers) { soup_message_headers_ref(headers); }
};
