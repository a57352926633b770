#pragma once

// How WebKit's boxed types are freed, for GUnique<T>.

#include "platform/glib/GRef.h"

#include <webkit/webkit.h>

namespace kova::glib {

KOVA_GLIB_DELETER(WebKitUserScript, webkit_user_script_unref)
KOVA_GLIB_DELETER(WebKitUserContentFilter, webkit_user_content_filter_unref)

} // namespace kova::glib
