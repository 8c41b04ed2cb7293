// kanakeys-ibus-engine: the IBus engine that ibus-daemon starts from the component
// file, with --ibus; it serves the engine "kanakeys" until the daemon goes.
#include <memory>
#include <set>
#include <string_view>

#include <glib.h>
#include <ibus.h>
#include <xkbcommon/xkbcommon.h>

#include "engine.h"
#include "settings_store.h"

namespace {

// main asks the bus for this name last, once the factory can answer for it.
constexpr const char* BusName = "org.kanakeys.IBus.Kanakeys";
constexpr const char* EngineName = "kanakeys";

kanakeys::ibus::EngineSettings Settings;
xkb_keymap* Layout = nullptr;
IBusBus* Bus = nullptr;
// Under GNOME Shell only.
kanakeys::ibus::GnomeShell* Shell = nullptr;
// The Japanese engine hosted, for all the engines.
kanakeys::ibus::HostShare* Hosts = nullptr;
// The engines alive, told of a change to the settings.
std::set<kanakeys::ibus::Engine*> Engines;

}  // namespace

// The GObject that IBus calls; each holds its engine.
struct KanakeysEngine {
    // This has to stay the first member: GObject treats a pointer to the instance as a pointer to
    // its parent, and SelfOf casts back the other way.
    IBusEngine Parent;
    // Owned: kanakeys_engine_init makes it and Destroy deletes it.
    kanakeys::ibus::Engine* Self;
};
// The parent's class comes first here for the same reason; there are no slots of its own.
struct KanakeysEngineClass {
    IBusEngineClass Parent;
};

// This defines kanakeys_engine_parent_class and declares the two init functions, so it has to
// stand before the handlers that call the base class.
G_DEFINE_TYPE(KanakeysEngine, kanakeys_engine, IBUS_TYPE_ENGINE)

namespace {

// Valid from kanakeys_engine_init until Destroy, after which Self is null.
kanakeys::ibus::Engine& SelfOf(IBusEngine* engine)
{
    return *reinterpret_cast<KanakeysEngine*>(engine)->Self;
}

// TRUE tells IBus that the key is used up; FALSE lets it go on to the client.
gboolean ProcessKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint state)
{
    return SelfOf(engine).OnProcessKey(keyval, keycode, state) ? TRUE : FALSE;
}

void FocusInId(IBusEngine* engine, const gchar* path, const gchar* client)
{
    // A string_view cannot be made from a null pointer, so a missing path or client becomes an
    // empty one.
    SelfOf(engine).OnFocusIn(path != nullptr ? path : "", client != nullptr ? client : "");
}

void FocusOutId(IBusEngine* engine, const gchar* /*path*/)
{
    SelfOf(engine).OnFocusOut();
}

void Reset(IBusEngine* engine)
{
    SelfOf(engine).OnReset();
}

void Enable(IBusEngine* engine)
{
    SelfOf(engine).OnEnable();
}

void SetSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor)
{
    // The base class keeps the text too.
    IBUS_ENGINE_CLASS(kanakeys_engine_parent_class)->set_surrounding_text(engine, text, cursor, anchor);
    SelfOf(engine).OnSurroundingText(text, cursor, anchor);
}

void SetCapabilities(IBusEngine* engine, guint capabilities)
{
    SelfOf(engine).OnCapabilities(capabilities);
}

void SetCursorLocation(IBusEngine* engine, gint x, gint y, gint width, gint height)
{
    SelfOf(engine).OnCursorLocation(x, y, width, height);
}

void SetContentType(IBusEngine* engine, guint purpose, guint hints)
{
    IBUS_ENGINE_CLASS(kanakeys_engine_parent_class)->set_content_type(engine, purpose, hints);
    SelfOf(engine).OnContentType(purpose, hints);
}

void PropertyActivate(IBusEngine* engine, const gchar* name, guint state)
{
    SelfOf(engine).OnPropertyActivate(name, state);
}

void CandidateClicked(IBusEngine* engine, guint index, guint button, guint state)
{
    SelfOf(engine).OnCandidateClicked(index, button, state);
}

// The panel's buttons for the candidates' pages and cursor.
void PageUp(IBusEngine* engine) { SelfOf(engine).OnTableMoved("PageUp"); }
void PageDown(IBusEngine* engine) { SelfOf(engine).OnTableMoved("PageDown"); }
void CursorUp(IBusEngine* engine) { SelfOf(engine).OnTableMoved("CursorUp"); }
void CursorDown(IBusEngine* engine) { SelfOf(engine).OnTableMoved("CursorDown"); }

void Destroy(IBusObject* object)
{
    auto* engine = reinterpret_cast<KanakeysEngine*>(object);
    Engines.erase(engine->Self);
    delete engine->Self;
    engine->Self = nullptr;
    IBUS_OBJECT_CLASS(kanakeys_engine_parent_class)->destroy(object);
}

// Engines made with the focus id learn which client they serve: XIM's differ.
IBusEngine* CreateEngine(IBusFactory* factory, const gchar* name, gpointer /*data*/)
{
    if (g_strcmp0(name, EngineName) != 0)
        return nullptr;
    // Each engine needs an object path of its own on the connection: the first gets
    // .../kanakeys/1, the next .../kanakeys/2.
    static guint serial = 0;
    g_autofree gchar* path =
        g_strdup_printf("/org/freedesktop/IBus/Engine/kanakeys/%u", ++serial);
    // kanakeys_engine_init runs inside this call before the properties are set, so the Engine
    // constructor cannot count on the name, path or connection.
    return IBUS_ENGINE(g_object_new(
        kanakeys_engine_get_type(), "engine-name", name, "object-path", path, "connection",
        ibus_service_get_connection(IBUS_SERVICE(factory)), "has-focus-id", TRUE, nullptr));
}

}  // namespace

static void kanakeys_engine_class_init(KanakeysEngineClass* klass)
{
    IBusEngineClass* engine = IBUS_ENGINE_CLASS(klass);
    engine->process_key_event = ProcessKeyEvent;
    engine->focus_in_id = FocusInId;
    engine->focus_out_id = FocusOutId;
    engine->reset = Reset;
    engine->enable = Enable;
    engine->set_surrounding_text = SetSurroundingText;
    engine->set_capabilities = SetCapabilities;
    engine->set_cursor_location = SetCursorLocation;
    engine->set_content_type = SetContentType;
    engine->property_activate = PropertyActivate;
    engine->candidate_clicked = CandidateClicked;
    engine->page_up = PageUp;
    engine->page_down = PageDown;
    engine->cursor_up = CursorUp;
    engine->cursor_down = CursorDown;
    IBUS_OBJECT_CLASS(klass)->destroy = Destroy;
}

static void kanakeys_engine_init(KanakeysEngine* engine)
{
    engine->Self = new kanakeys::ibus::Engine(&engine->Parent, Bus, Settings, Layout, Shell, *Hosts);
    Engines.insert(engine->Self);
}

int main(int argc, char** argv)
{
    if (argc != 2 || std::string_view(argv[1]) != "--ibus") {
        g_printerr("usage: %s --ibus\nibus-daemon starts this engine; it is not run by hand.\n",
                   argv[0]);
        return 2;
    }
    ibus_init();
    IBusBus* bus = Bus = ibus_bus_new();
    if (!ibus_bus_is_connected(bus)) {
        g_printerr("%s: no ibus-daemon to connect to\n", argv[0]);
        return 1;
    }
    g_signal_connect(bus, "disconnected", G_CALLBACK(+[](IBusBus*, gpointer) { ibus_quit(); }),
                     nullptr);
    Settings = kanakeys::ibus::ReadSettings();
    // Where the package's schema is installed, the settings are GSettings', followed
    // as they change; the file, if any, is moved over into them once.
    std::unique_ptr<kanakeys::ibus::SettingsStore> store = kanakeys::ibus::SettingsStore::Open();
    if (store != nullptr) {
        store->MoveFileOver();
        store->ReadInto(Settings);
        store->Follow([&store] {
            store->ReadInto(Settings);
            for (kanakeys::ibus::Engine* engine : Engines)
                engine->OnSettingsChanged();
        });
    }
    std::unique_ptr<kanakeys::ibus::GnomeShell> shell;
    const gchar* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    if (desktop != nullptr && std::string_view(desktop).find("GNOME") != std::string_view::npos)
        Shell = (shell = std::make_unique<kanakeys::ibus::GnomeShell>()).get();
    // The component gives the engine the jp layout; the fix looks keys up in it.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{.rules = nullptr, .model = nullptr, .layout = "jp",
                               .variant = nullptr, .options = nullptr};
    Layout = context != nullptr
        ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
        : nullptr;
    if (context != nullptr)
        xkb_context_unref(context);

    auto hosts = std::make_unique<kanakeys::ibus::HostShare>();
    Hosts = hosts.get();
    IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
    g_signal_connect(factory, "create-engine", G_CALLBACK(CreateEngine), nullptr);
    if (ibus_bus_request_name(bus, BusName, 0) == 0) {
        g_printerr("%s: could not own %s\n", argv[0], BusName);
        return 1;
    }
    ibus_main();
    // The engines go with the factory, and the hosted engine after them.
    g_object_unref(factory);
    hosts.reset();
    if (Layout != nullptr)
        xkb_keymap_unref(Layout);
    return 0;
}
