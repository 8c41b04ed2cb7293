// kanakeys-ibus-setup: the IBus engine's preferences window, which GNOME Settings'
// input source and ibus-setup's Preferences open (the component's <setup>).
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include <gio/gio.h>

#include "japanese_engines.h"
#include "settings_keys.h"
#include "setup_window.h"
#include "startup.h"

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
    const bool known = kanakeys::ibus::JapaneseEngines(engines);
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
