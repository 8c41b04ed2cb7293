// kanakeys-ibus-setup: the IBus engine's preferences window, which GNOME Settings'
// input source and ibus-setup's Preferences open (the component's <setup>).
#include <gio/gio.h>
#include <ibus.h>

#include <cstdio>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "settings_keys.h"
#include "setup_window.h"
#include "startup.h"

namespace {

// The Japanese engines IBus has, but keyboards and this one; false where IBus is not
// running.
bool JapaneseEngines(std::vector<kanakeys::ibus::EngineChoice>& found)
{
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    const bool connected = ibus_bus_is_connected(bus);
    if (connected) {
        GList* engines = ibus_bus_list_engines(bus);
        for (GList* item = engines; item != nullptr; item = item->next) {
            auto* engine = IBUS_ENGINE_DESC(item->data);
            const gchar* name = ibus_engine_desc_get_name(engine);
            if (g_str_has_prefix(ibus_engine_desc_get_language(engine), "ja")
                && !g_str_has_prefix(name, "xkb:") && g_strcmp0(name, "kanakeys") != 0)
                found.push_back({QString::fromUtf8(name),
                                 QString::fromUtf8(ibus_engine_desc_get_longname(engine))});
            g_object_unref(engine);
        }
        g_list_free(engines);
    }
    g_object_unref(bus);
    return connected;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    LoadJapaneseQtTranslation(app);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source != nullptr
        ? g_settings_schema_source_lookup(source, kanakeys::ibus::keys::SchemaId, TRUE)
        : nullptr;
    if (schema == nullptr) {
        const QString text = QStringLiteral(
            "設定のスキーマ %1 が入っていません。パッケージを入れ直してください。 / The settings' "
            "schema %1 is not installed: install the package again.")
            .arg(QString::fromUtf8(kanakeys::ibus::keys::SchemaId));
        std::fprintf(stderr, "kanakeys-ibus-setup: %s\n", text.toUtf8().constData());
        QMessageBox::critical(nullptr, QStringLiteral("kanakeys"), text);
        return 1;
    }
    g_settings_schema_unref(schema);
    std::vector<kanakeys::ibus::EngineChoice> engines;
    const bool known = JapaneseEngines(engines);
    GSettings* settings = g_settings_new(kanakeys::ibus::keys::SchemaId);
    int status = 0;
    {
        kanakeys::ibus::SetupWindow window(settings, std::move(engines), known);
        window.show();
        status = app.exec();
    }
    g_object_unref(settings);
    return status;
}
