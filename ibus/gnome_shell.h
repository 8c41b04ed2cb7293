#pragma once

#include <gio/gio.h>

namespace kanakeys::ibus {

// GNOME Shell, watched on the session bus for its version, which says how it counts
// the cursor in the text it reports. Nothing here waits for the bus.
class GnomeShell {
public:
    GnomeShell();
    ~GnomeShell();
    GnomeShell(const GnomeShell&) = delete;
    GnomeShell& operator=(const GnomeShell&) = delete;

    // How the shell's input context gives the cursor and the selection's other end,
    // and takes a deletion: GNOME Shell 43 to 45 in bytes, 48 in characters.
    enum class Unit { Unknown, Bytes, Characters };
    Unit CursorUnit() const;

private:
    static void ShellAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                              gpointer data);
    static void ShellVanished(GDBusConnection* bus, const gchar* name, gpointer data);
    static void VersionRead(GObject* bus, GAsyncResult* result, gpointer data);

    guint ShellWatch = 0;
    GCancellable* Cancel = nullptr;
    int ShellMajor = 0;  // 0 while not known
    int ShellMinor = 0;
};

}  // namespace kanakeys::ibus
