#include "shell_input_sources.h"

#include <cstdlib>
#include <cstring>

namespace kanakeys::ibus {

namespace {

constexpr const char* ExtensionName = "org.kanakeys.InputSources";
constexpr const char* ExtensionPath = "/org/kanakeys/InputSources";
constexpr const char* ExtensionInterface = "org.kanakeys.InputSources";
constexpr const char* ShellName = "org.gnome.Shell";
constexpr const char* SourcesSchema = "org.gnome.desktop.input-sources";
// The shell answers at once; one that does not has no switch to make.
constexpr int ActivateTimeout = 2000;

// Takes over the copy of the name that Activate made and frees it on every way out. A failed call,
// a timeout included, gives no reply but an error; a reply of false means that the call worked and
// the switch did not.
void Activated(GObject* bus, GAsyncResult* result, gpointer data)
{
    g_autofree gchar* engine = static_cast<gchar*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        g_warning("GNOME Shell did not switch to %s: %s", engine, error->message);
        return;
    }
    gboolean activated = FALSE;
    g_variant_get(reply, "(b)", &activated);
    if (activated)
        g_debug("GNOME Shell switched to %s", engine);
    else
        g_warning("GNOME Shell has no input source %s to switch to", engine);
}

}  // namespace

// The watches are handed this, which is why the object can be neither copied nor moved.
ShellInputSources::ShellInputSources() : Cancel(g_cancellable_new())
{
    ExtensionWatch = g_bus_watch_name(G_BUS_TYPE_SESSION, ExtensionName,
                                      G_BUS_NAME_WATCHER_FLAGS_NONE, ExtensionAppeared,
                                      ExtensionVanished, this, nullptr);
    ShellWatch = g_bus_watch_name(G_BUS_TYPE_SESSION, ShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  ShellAppeared, ShellVanished, this, nullptr);
}

ShellInputSources::~ShellInputSources()
{
    // Cancelling comes first: a version call still under way then finishes with an error, and
    // VersionRead returns before it touches its data, which by then points to a destroyed object.
    g_cancellable_cancel(Cancel);
    g_object_unref(Cancel);
    g_bus_unwatch_name(ExtensionWatch);
    g_bus_unwatch_name(ShellWatch);
    g_clear_object(&Extension);
}

void ShellInputSources::ExtensionAppeared(GDBusConnection* bus, const gchar*, const gchar*,
                                          gpointer data)
{
    auto& self = *static_cast<ShellInputSources*>(data);
    // Takes a reference of its own and drops the one held before, if any; ExtensionVanished gives
    // it back.
    g_set_object(&self.Extension, bus);
    g_debug("GNOME Shell's extension is there: the fix switches through it");
}

void ShellInputSources::ExtensionVanished(GDBusConnection*, const gchar*, gpointer data)
{
    g_clear_object(&static_cast<ShellInputSources*>(data)->Extension);
}

void ShellInputSources::ShellAppeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                      gpointer data)
{
    auto& self = *static_cast<ShellInputSources*>(data);
    // The call goes to the owner's unique name, so the answer comes from the very process that
    // appeared, even if the name changes hands meanwhile.
    g_dbus_connection_call(bus, owner, "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", ShellName, "ShellVersion"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self.Cancel,
                           VersionRead, &self);
}

void ShellInputSources::ShellVanished(GDBusConnection*, const gchar*, gpointer data)
{
    // A shell that restarts may be another version, so the old number is forgotten until the new
    // one is read.
    static_cast<ShellInputSources*>(data)->ShellMajor = 0;
}

void ShellInputSources::VersionRead(GObject* bus, GAsyncResult* result, gpointer data)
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
    auto& self = *static_cast<ShellInputSources*>(data);
    const char* version = g_variant_get_string(value, nullptr);
    self.ShellMajor = std::atoi(version);
    const char* dot = std::strchr(version, '.');
    // "46.alpha" and the like come before 46.0.
    self.ShellMinor = dot != nullptr && g_ascii_isdigit(dot[1]) ? std::atoi(dot + 1) : 0;
    g_debug("GNOME Shell %s", g_variant_get_string(value, nullptr));
}

ShellInputSources::Unit ShellInputSources::CursorUnit() const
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

void ShellInputSources::Activate(const std::string& engine)
{
    if (Extension == nullptr)
        return;
    // The name is copied because the caller's string may be gone when the reply comes. Activated
    // uses nothing of this object, so the call needs no cancelling and may outlast it.
    g_dbus_connection_call(Extension, ExtensionName, ExtensionPath, ExtensionInterface,
                           "Activate", g_variant_new("(ss)", "ibus", engine.c_str()),
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, ActivateTimeout,
                           nullptr, Activated, g_strdup(engine.c_str()));
}

std::vector<std::string> ShellInputSources::IBusSources()
{
    std::vector<std::string> engines;
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    // The schema is looked up first because g_settings_new ends the process when it is not
    // installed; without it the list is empty.
    g_autoptr(GSettingsSchema) schema = schemas != nullptr
        ? g_settings_schema_source_lookup(schemas, SourcesSchema, TRUE)
        : nullptr;
    if (schema == nullptr)
        return engines;
    g_autoptr(GSettings) settings = g_settings_new(SourcesSchema);
    g_autoptr(GVariant) sources = g_settings_get_value(settings, "sources");
    if (!g_variant_is_of_type(sources, G_VARIANT_TYPE("a(ss)")))
        return engines;
    GVariantIter iter;
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    g_variant_iter_init(&iter, sources);
    // "&s" lends pointers into sources instead of copying, so nothing is freed here and each id is
    // copied into the list. From ('xkb', 'jp'), ('ibus', 'kanakeys') only kanakeys is taken.
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
        if (g_strcmp0(type, "ibus") == 0)
            engines.emplace_back(id);
    }
    return engines;
}

}  // namespace kanakeys::ibus
