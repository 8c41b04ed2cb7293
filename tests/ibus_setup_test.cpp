// The IBus engine's preferences window, offscreen, over GSettings' memory backend
// with this build's schema: it shows every setting as GSettings has it, saves a
// change, takes a fix key pressed, and refuses what the engine could not use.
#include <gio/gio.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "settings_keys.h"
#include "setup_window.h"

using kanakeys::ibus::EngineChoice;
using kanakeys::ibus::SetupWindow;
namespace keys = kanakeys::ibus::keys;

class SetupWindowTest : public QObject {
    Q_OBJECT
private:
    GSettings* Settings = nullptr;
    const std::vector<EngineChoice> Engines{{"anthy", "Anthy"}, {"mozc-jp", "Mozc"}};

    template <typename T> static T* Field(SetupWindow& window, const char* name)
    {
        T* field = window.findChild<T*>(QString::fromLatin1(name));
        if (field == nullptr)
            qFatal("no field %s", name);
        return field;
    }

    QString FixKeys() const
    {
        g_auto(GStrv) names = g_settings_get_strv(Settings, keys::FixKeys);
        QStringList list;
        for (gchar** name = names; *name != nullptr; ++name)
            list << QString::fromUtf8(*name);
        return list.join(QLatin1Char(' '));
    }

    QString Engine() const
    {
        g_autofree gchar* engine = g_settings_get_string(Settings, keys::JapaneseEngine);
        return QString::fromUtf8(engine);
    }

private Q_SLOTS:
    void init()
    {
        Settings = g_settings_new(keys::SchemaId);
        for (const char* key : {keys::FixKeys, keys::JapaneseEngine, keys::ActivateAfterFix,
                                keys::Backslash, keys::AutoFix, keys::AutoFixInTerminals})
            g_settings_reset(Settings, key);
    }
    void cleanup() { g_object_unref(Settings); }

    void showsEverySetting()
    {
        const gchar* keysSet[] = {"Muhenkan", "Henkan", nullptr};
        g_settings_set_strv(Settings, keys::FixKeys, keysSet);
        g_settings_set_string(Settings, keys::JapaneseEngine, "anthy");
        g_settings_set_boolean(Settings, keys::ActivateAfterFix, FALSE);
        g_settings_set_string(Settings, keys::Backslash, "Ro");
        g_settings_set_boolean(Settings, keys::AutoFix, TRUE);
        SetupWindow window(Settings, Engines, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(Field<QLineEdit>(window, "fixKeys")->text(), QStringLiteral("Muhenkan Henkan"));
        QCOMPARE(Field<QLabel>(window, "typeBack")->text(), QStringLiteral("Shift+Muhenkan, Shift+Henkan"));
        QCOMPARE(Field<QComboBox>(window, "japaneseEngine")->currentData().toString(), QStringLiteral("anthy"));
        QCOMPARE(Field<QComboBox>(window, "afterFix")->currentData().toBool(), false);
        QCOMPARE(Field<QComboBox>(window, "backslash")->currentData().toString(), QStringLiteral("Ro"));
        QVERIFY(Field<QCheckBox>(window, "autoFix")->isChecked());
        QVERIFY(!Field<QCheckBox>(window, "autoFixInTerminals")->isChecked());
        QVERIFY(Field<QCheckBox>(window, "autoFixInTerminals")->isEnabled());
        for (const char* name : {"fixKeys", "pressKey", "typeBack", "japaneseEngine", "afterFix",
                                 "backslash", "autoFix", "autoFixInTerminals"})
            QVERIFY2(Field<QWidget>(window, name)->isVisible(), name);
    }

    // The fix key to 無変換 by pressing it, the hosted engine to Anthy, and OK.
    void savesAChange()
    {
        SetupWindow window(Settings, Engines, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Field<QPushButton>(window, "pressKey")->click();
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_Muhenkan, QString(), Qt::NoModifier);
        QCOMPARE(Field<QLineEdit>(window, "fixKeys")->text(), QStringLiteral("Henkan Muhenkan"));
        Field<QLineEdit>(window, "fixKeys")->setText(QStringLiteral("Muhenkan"));
        auto* engine = Field<QComboBox>(window, "japaneseEngine");
        engine->setCurrentIndex(engine->findData(QStringLiteral("anthy")));
        Field<QCheckBox>(window, "autoFix")->setChecked(true);
        Field<QCheckBox>(window, "autoFixInTerminals")->setChecked(true);
        auto* backslash = Field<QComboBox>(window, "backslash");
        backslash->setCurrentIndex(backslash->findData(QStringLiteral("Ro")));
        QVERIFY(window.Save());
        QCOMPARE(FixKeys(), QStringLiteral("Muhenkan"));
        QCOMPARE(Engine(), QStringLiteral("anthy"));
        QVERIFY(g_settings_get_boolean(Settings, keys::AutoFix));
        QVERIFY(g_settings_get_boolean(Settings, keys::AutoFixInTerminals));
        g_autofree gchar* ro = g_settings_get_string(Settings, keys::Backslash);
        QCOMPARE(QString::fromUtf8(ro), QStringLiteral("Ro"));
        QVERIFY(Field<QLabel>(window, "message")->text().isEmpty());
    }

    void refusesWhatTheEngineCannotUse_data()
    {
        QTest::addColumn<QString>("fixKeys");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such key") << "Henkan Nokey" << "" << "Nokey";
        QTest::newRow("no key") << " " << "" << "No fix key";
        QTest::newRow("no such engine") << "Henkan" << "nosuchengine" << "nosuchengine";
    }
    void refusesWhatTheEngineCannotUse()
    {
        QFETCH(QString, fixKeys);
        QFETCH(QString, engine);
        QFETCH(QString, said);
        // An engine set that IBus does not have is shown as it is.
        g_settings_set_string(Settings, keys::JapaneseEngine, engine.toUtf8().constData());
        SetupWindow window(Settings, Engines, true);
        window.show();
        Field<QLineEdit>(window, "fixKeys")->setText(fixKeys);
        Field<QCheckBox>(window, "autoFix")->setChecked(true);
        QVERIFY(!window.Save());
        QVERIFY2(Field<QLabel>(window, "message")->text().contains(said),
                 qPrintable(Field<QLabel>(window, "message")->text()));
        QCOMPARE(FixKeys(), QStringLiteral("Henkan"));
        QVERIFY(!g_settings_get_boolean(Settings, keys::AutoFix));
    }
};

QTEST_MAIN(SetupWindowTest)
#include "ibus_setup_test.moc"
