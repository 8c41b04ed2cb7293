#pragma once

#include <functional>
#include <memory>

#include <gio/gio.h>

#include "engine.h"

namespace kanakeys::ibus {

// The engine's settings as GSettings keeps them (org.kanakeys.ibus), where the
// package has installed the schema; without it the settings file is all there is.
class SettingsStore {
public:
    // Null where the schema is not installed.
    static std::unique_ptr<SettingsStore> Open();
    explicit SettingsStore(GSettings* settings) : Settings(settings) {}
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A settings file ($XDG_CONFIG_HOME/kanakeys/ibus.conf) found is moved over: its
    // values, with the defaults for what it leaves out, replace these, and it is
    // renamed ibus.conf.moved. Returns whether there was one.
    bool MoveFileOver();
    // Reads into settings; what cannot be used keeps its default,
    // with a warning in the log.
    void ReadInto(EngineSettings& settings) const;
    // Calls changed, on the main loop, after each change made anywhere.
    void Follow(std::function<void()> changed);

private:
    static void OnChanged(GSettings* settings, const gchar* key, gpointer data);

    GSettings* Settings;
    std::function<void()> Changed;
    gulong Handler = 0;
};

}  // namespace kanakeys::ibus
