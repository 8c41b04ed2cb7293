#include "japanese_engines.h"

#include <ibus.h>

namespace kanakeys::ibus {

bool JapaneseEngines(std::vector<EngineChoice>& found)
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

}  // namespace kanakeys::ibus
