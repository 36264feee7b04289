// GLib's messages (GTK's, WebKit's in this process) as lines of the program's own log.
#include <glib.h>

#include "base/log.h"
#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

const char* levelName(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "error";
    if (level & G_LOG_LEVEL_CRITICAL) return "critical";
    if (level & G_LOG_LEVEL_WARNING) return "warning";
    if (level & G_LOG_LEVEL_MESSAGE) return "message";
    if (level & G_LOG_LEVEL_INFO) return "info";
    return "debug";
}

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    // Debug and info lines stay GLib's to show (G_MESSAGES_DEBUG) or drop.
    if ((level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) != 0) {
        return g_log_writer_default(level, fields, count, nullptr);
    }
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = static_cast<const char*>(fields[i].value);
        } else if (g_strcmp0(fields[i].key, "MESSAGE") == 0) {
            message = static_cast<const char*>(fields[i].value);
        }
    }
    // GLib's own form starts with an empty line and has no date; ours is one dated line.
    base::logf("{} {}: {}", domain != nullptr ? domain : "glib", levelName(level), message != nullptr ? message : "");
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void routeGlibLog() {
    // GLib takes one writer for the life of the process.
    static const bool routed = (g_log_set_writer_func(write, nullptr, nullptr), true);
    (void)routed;
}

}  // namespace shell::gtk
