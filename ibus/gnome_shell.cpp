#include "gnome_shell.h"

#include <cstdlib>
#include <cstring>

namespace kanakeys::ibus {

namespace {

constexpr const char* ShellName = "org.gnome.Shell";

}  // namespace

GnomeShell::GnomeShell() : Cancel(g_cancellable_new())
{
    ShellWatch = g_bus_watch_name(G_BUS_TYPE_SESSION, ShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  ShellAppeared, ShellVanished, this, nullptr);
}

GnomeShell::~GnomeShell()
{
    g_cancellable_cancel(Cancel);
    g_object_unref(Cancel);
    g_bus_unwatch_name(ShellWatch);
}

void GnomeShell::ShellAppeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                      gpointer data)
{
    auto& self = *static_cast<GnomeShell*>(data);
    g_dbus_connection_call(bus, owner, "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", ShellName, "ShellVersion"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self.Cancel,
                           VersionRead, &self);
}

void GnomeShell::ShellVanished(GDBusConnection*, const gchar*, gpointer data)
{
    static_cast<GnomeShell*>(data)->ShellMajor = 0;
}

void GnomeShell::VersionRead(GObject* bus, GAsyncResult* result, gpointer data)
{
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    // Cancelled as the engine goes, or no shell that says its version.
    if (reply == nullptr)
        return;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return;
    auto& self = *static_cast<GnomeShell*>(data);
    const char* version = g_variant_get_string(value, nullptr);
    self.ShellMajor = std::atoi(version);
    const char* dot = std::strchr(version, '.');
    // "46.alpha" and the like come before 46.0.
    self.ShellMinor = dot != nullptr && g_ascii_isdigit(dot[1]) ? std::atoi(dot + 1) : 0;
    g_debug("GNOME Shell %s", g_variant_get_string(value, nullptr));
}

GnomeShell::Unit GnomeShell::CursorUnit() const
{
    // Wayland clients' offsets reach the shell in bytes up to mutter 45 and in
    // characters from 46; the shell's own entries give bytes up to 46.2 and
    // characters from 46.3. Both come through the one input context, so in 46.0 to
    // 46.2 the unit cannot be told.
    if (ShellMajor <= 0)
        return Unit::Unknown;
    if (ShellMajor <= 45)
        return Unit::Bytes;
    if (ShellMajor > 46 || ShellMinor >= 3)
        return Unit::Characters;
    return Unit::Unknown;
}

}  // namespace kanakeys::ibus
