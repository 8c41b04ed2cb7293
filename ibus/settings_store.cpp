#include "settings_store.h"

#include <cstdio>
#include <string>
#include <utility>

#include <glib.h>
#include <glib/gstdio.h>
#include <xkbcommon/xkbcommon.h>

#include "settings_keys.h"

namespace kanakeys::ibus {

std::unique_ptr<SettingsStore> SettingsStore::Open()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, keys::SchemaId, TRUE);
    if (schema == nullptr)
        return nullptr;
    g_settings_schema_unref(schema);
    return std::make_unique<SettingsStore>(g_settings_new(keys::SchemaId));
}

SettingsStore::~SettingsStore()
{
    if (Handler != 0)
        g_signal_handler_disconnect(Settings, Handler);
    g_object_unref(Settings);
}

bool SettingsStore::MoveFileOver()
{
    g_autofree gchar* path =
        g_build_filename(g_get_user_config_dir(), "kanakeys", "ibus.conf", nullptr);
    if (!g_file_test(path, G_FILE_TEST_EXISTS))
        return false;
    const EngineSettings file = ReadSettings();
    std::vector<const gchar*> names;
    for (const std::uint32_t sym : file.FixKeys) {
        char name[64];
        if (xkb_keysym_get_name(sym, name, sizeof name) > 0)
            names.push_back(g_intern_string(name));
    }
    names.push_back(nullptr);
    g_settings_delay(Settings);
    g_settings_set_strv(Settings, keys::FixKeys, names.data());
    g_settings_set_string(Settings, keys::JapaneseEngine, file.JapaneseEngine.c_str());
    g_settings_set_boolean(Settings, keys::ActivateAfterFix, file.Fix.ActivateAfterFix);
    g_settings_set_string(Settings, keys::Backslash, file.Fix.BackslashIsRo ? "Ro" : "Choonpu");
    g_settings_set_boolean(Settings, keys::AutoFix, file.Fix.AutoFix);
    g_settings_set_boolean(Settings, keys::AutoFixInTerminals, file.Fix.AutoFixInTerminals);
    g_settings_apply(Settings);
    g_settings_sync();
    const std::string moved = std::string(path) + ".moved";
    if (g_rename(path, moved.c_str()) != 0)
        g_warning("%s: could not rename it %s", path, moved.c_str());
    else
        g_message("%s moved over into GSettings (%s), and renamed %s", path, keys::SchemaId,
                  moved.c_str());
    return true;
}

void SettingsStore::ReadInto(EngineSettings& settings) const
{
    EngineSettings read;
    read.FixKeys = {XKB_KEY_Henkan};
    g_auto(GStrv) names = g_settings_get_strv(Settings, keys::FixKeys);
    std::vector<std::uint32_t> fixKeys;
    for (gchar** name = names; *name != nullptr; ++name) {
        const xkb_keysym_t sym = xkb_keysym_from_name(*name, XKB_KEYSYM_NO_FLAGS);
        if (sym != XKB_KEY_NoSymbol)
            fixKeys.push_back(sym);
        else
            g_warning("%s %s: no such key: %s", keys::SchemaId, keys::FixKeys, *name);
    }
    if (!fixKeys.empty())
        read.FixKeys = std::move(fixKeys);
    else
        g_warning("%s %s: no key to use; Henkan it is", keys::SchemaId, keys::FixKeys);
    g_autofree gchar* engine = g_settings_get_string(Settings, keys::JapaneseEngine);
    read.JapaneseEngine = g_strstrip(engine);
    read.Fix.ActivateAfterFix = g_settings_get_boolean(Settings, keys::ActivateAfterFix);
    g_autofree gchar* backslash = g_settings_get_string(Settings, keys::Backslash);
    if (g_strcmp0(backslash, "Ro") == 0)
        read.Fix.BackslashIsRo = true;
    else if (g_strcmp0(backslash, "Choonpu") != 0)
        g_warning("%s %s: Choonpu or Ro, not %s", keys::SchemaId, keys::Backslash, backslash);
    read.Fix.AutoFix = g_settings_get_boolean(Settings, keys::AutoFix);
    read.Fix.AutoFixInTerminals = g_settings_get_boolean(Settings, keys::AutoFixInTerminals);
    settings = std::move(read);
}

void SettingsStore::Follow(std::function<void()> changed)
{
    Changed = std::move(changed);
    if (Handler == 0)
        Handler = g_signal_connect(Settings, "changed", G_CALLBACK(OnChanged), this);
}

void SettingsStore::OnChanged(GSettings* /*settings*/, const gchar* key, gpointer data)
{
    auto* self = static_cast<SettingsStore*>(data);
    g_debug("setting %s changed", key);
    if (self->Changed)
        self->Changed();
}

}  // namespace kanakeys::ibus
