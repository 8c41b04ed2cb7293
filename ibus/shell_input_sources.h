#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

namespace kanakeys::ibus {

// GNOME Shell keeps the input sources itself, and a switch made elsewhere leaves its
// indicator and its recent sources wrong. Our extension in the shell lets the engine
// ask the shell to make the switch. This watches the session bus for the extension
// and for the shell, whose version says how it counts the cursor in the text it
// reports. Nothing here waits for the bus.
class ShellInputSources {
public:
    ShellInputSources();
    ~ShellInputSources();
    ShellInputSources(const ShellInputSources&) = delete;
    ShellInputSources& operator=(const ShellInputSources&) = delete;

    // The extension is on the bus.
    bool CanSwitch() const { return Extension != nullptr; }
    // Asks the shell to activate the input source of this IBus engine; a failure
    // goes to the log.
    void Activate(const std::string& engine);
    // The IBus engines among the user's input sources, in the shell's order.
    static std::vector<std::string> IBusSources();

    // How the shell's input context gives the cursor and the selection's other end:
    // GNOME Shell 43 to 45 give them in bytes, 48 in characters.
    enum class Unit { Unknown, Bytes, Characters };
    Unit CursorUnit() const;

private:
    static void ExtensionAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                                  gpointer data);
    static void ExtensionVanished(GDBusConnection* bus, const gchar* name, gpointer data);
    static void ShellAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                              gpointer data);
    static void ShellVanished(GDBusConnection* bus, const gchar* name, gpointer data);
    static void VersionRead(GObject* bus, GAsyncResult* result, gpointer data);

    guint ExtensionWatch = 0;
    guint ShellWatch = 0;
    GDBusConnection* Extension = nullptr;  // the bus, while the extension is on it
    GCancellable* Cancel = nullptr;
    int ShellMajor = 0;  // 0 while not known
    int ShellMinor = 0;
};

}  // namespace kanakeys::ibus
