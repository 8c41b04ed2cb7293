// The IBus engine's settings in GSettings: the schema's defaults are the engine's,
// a settings file is moved over once, a value the engine cannot use keeps its
// default, and a change made elsewhere reaches the engine. Runs with GSettings'
// memory backend and this build's compiled schema.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine.h"
#include "settings_keys.h"
#include "settings_store.h"

namespace kanakeys::ibus {
namespace {

std::string ConfPath()
{
    g_autofree gchar* path = g_build_filename(g_get_user_config_dir(), "kanakeys", "ibus.conf", nullptr);
    return path;
}

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Store, nullptr) << "no schema " << keys::SchemaId;
        g_autofree gchar* dir = g_build_filename(g_get_user_config_dir(), "kanakeys", nullptr);
        g_mkdir_with_parents(dir, 0700);
        g_remove(ConfPath().c_str());
        g_remove((ConfPath() + ".moved").c_str());
        g_autoptr(GSettingsSchema) schema = nullptr;
        g_object_get(Handle, "settings-schema", &schema, nullptr);
        g_auto(GStrv) names = g_settings_schema_list_keys(schema);
        for (gchar** name = names; *name != nullptr; ++name)
            g_settings_reset(Handle, *name);
    }
    void TearDown() override { g_object_unref(Handle); }

    EngineSettings Read() const
    {
        EngineSettings settings;
        Store->ReadInto(settings);
        return settings;
    }

    std::unique_ptr<SettingsStore> Store = SettingsStore::Open();
    GSettings* Handle = g_settings_new(keys::SchemaId);
};

void ExpectSame(const EngineSettings& a, const EngineSettings& b)
{
    EXPECT_EQ(a.FixKeys, b.FixKeys);
    EXPECT_EQ(a.JapaneseEngine, b.JapaneseEngine);
    EXPECT_EQ(a.Fix.ActivateAfterFix, b.Fix.ActivateAfterFix);
    EXPECT_EQ(a.Fix.BackslashIsRo, b.Fix.BackslashIsRo);
    EXPECT_EQ(a.Fix.AutoFix, b.Fix.AutoFix);
    EXPECT_EQ(a.Fix.AutoFixInTerminals, b.Fix.AutoFixInTerminals);
}

TEST_F(SettingsStoreTest, SchemaDefaultsAreTheEngines)
{
    // With no file, ReadSettings gives the engine's own defaults.
    ExpectSame(Read(), ReadSettings());
}

TEST_F(SettingsStoreTest, FileMovedOverOnceReplacingWhatWasSet)
{
    g_settings_set_boolean(Handle, keys::AutoFixInTerminals, TRUE);
    std::ofstream(ConfPath()) << "[Fix]\nFixKeys=Muhenkan;Henkan;\nJapaneseEngine=anthy\n"
                                 "ActivateAfterFix=false\nBackslash=Ro\nAutoFix=true\n";
    EXPECT_TRUE(Store->MoveFileOver());
    const EngineSettings moved = Read();
    EXPECT_EQ(moved.FixKeys, (std::vector<std::uint32_t>{XKB_KEY_Muhenkan, XKB_KEY_Henkan}));
    EXPECT_EQ(moved.JapaneseEngine, "anthy");
    EXPECT_FALSE(moved.Fix.ActivateAfterFix);
    EXPECT_TRUE(moved.Fix.BackslashIsRo);
    EXPECT_TRUE(moved.Fix.AutoFix);
    // Left out of the file: its default.
    EXPECT_FALSE(moved.Fix.AutoFixInTerminals);
    EXPECT_FALSE(g_file_test(ConfPath().c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test((ConfPath() + ".moved").c_str(), G_FILE_TEST_EXISTS));
    // Once moved, a change made since stays.
    g_settings_set_boolean(Handle, keys::AutoFix, FALSE);
    EXPECT_FALSE(Store->MoveFileOver());
    EXPECT_FALSE(Read().Fix.AutoFix);
}

TEST_F(SettingsStoreTest, FixKeysTheEngineCannotUseKeepTheDefault)
{
    struct Case {
        std::vector<const gchar*> Names;
        std::vector<std::uint32_t> Keys;
    };
    const Case cases[] = {
        {{"Muhenkan", nullptr}, {XKB_KEY_Muhenkan}},
        {{"NoSuchKey", "Muhenkan", nullptr}, {XKB_KEY_Muhenkan}},
        {{"NoSuchKey", nullptr}, {XKB_KEY_Henkan}},
        {{nullptr}, {XKB_KEY_Henkan}},
    };
    for (const Case& c : cases) {
        g_settings_set_strv(Handle, keys::FixKeys, c.Names.data());
        EXPECT_EQ(Read().FixKeys, c.Keys) << (c.Names[0] != nullptr ? c.Names[0] : "(none)");
    }
}

TEST_F(SettingsStoreTest, ChangeMadeElsewhereReachesTheEngine)
{
    EngineSettings settings;
    int changes = 0;
    Store->Follow([&] {
        Store->ReadInto(settings);
        ++changes;
    });
    g_autoptr(GSettings) other = g_settings_new(keys::SchemaId);
    const gchar* muhenkan[] = {"Muhenkan", nullptr};
    g_settings_set_strv(other, keys::FixKeys, muhenkan);
    for (int i = 0; i < 100 && changes == 0; ++i)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_GT(changes, 0);
    EXPECT_EQ(settings.FixKeys, std::vector<std::uint32_t>{XKB_KEY_Muhenkan});
}

}  // namespace
}  // namespace kanakeys::ibus
