#include "hosted_engine.h"

#include <algorithm>
#include <chrono>

#include <glib.h>

namespace kanakeys::ibus {

namespace {

// What the client is told it shows: everything the hosted engine may send.
constexpr guint HostedCapabilities = IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT
    | IBUS_CAP_LOOKUP_TABLE | IBUS_CAP_PROPERTY | IBUS_CAP_SURROUNDING_TEXT;
// Mozc starts in a quarter of a second on a quiet machine; a busy one takes longer.
constexpr auto AttachBound = std::chrono::seconds(15);
// A key the hosted engine has not answered by then is left with it: it answers
// late, and what it makes of the key comes as it does.
constexpr int KeyBoundMs = 3000;
// How long a change of mode or a drop of the composition may take to show.
constexpr int ChangeBoundMs = 1000;
constexpr auto SyncBound = std::chrono::milliseconds(1000);
// An engine that has said nothing for this long after a key has said all it will.
// Anthy, in Python, takes a while on a busy machine.
constexpr int QuietMs = 500;
constexpr int CompositionBoundMs = 2000;
// The evdev code of the Hanja key (Lang2).
constexpr guint HanjaKeyCode = 123;

// Input-mode symbols of engines typing keys as they are: Mozc's direct input
// and half-width alphanumerics, Anthy's Latin.
bool IsDirectSymbol(std::string_view symbol)
{
    return symbol == "A" || symbol == "_A";
}

std::string TextOf(IBusText* text)
{
    const gchar* characters = text != nullptr ? ibus_text_get_text(text) : nullptr;
    return characters != nullptr ? characters : "";
}

// Updates the property of the update's key and type in list, or in a menu in it;
// returns whether there was one. One of another type is left alone, where
// ibus_property_update would abort.
bool UpdateProperty(IBusPropList* list, IBusProperty* update)
{
    for (guint i = 0; IBusProperty* property = ibus_prop_list_get(list, i); ++i) {
        if (g_strcmp0(ibus_property_get_key(property), ibus_property_get_key(update)) == 0) {
            if (ibus_property_get_prop_type(property) != ibus_property_get_prop_type(update))
                return false;
            ibus_property_update(property, update);
            return true;
        }
        if (IBusPropList* menu = ibus_property_get_sub_props(property);
            menu != nullptr && UpdateProperty(menu, update))
            return true;
    }
    return false;
}

}  // namespace

HostedEngine::HostedEngine(IBusBus* bus, std::string name, Relay relay)
    : Bus(bus), Name_(std::move(name)), Relay_(std::move(relay)),
      Context(g_main_context_new()), Loop(g_main_loop_new(Context, FALSE))
{
    g_object_ref(Bus);
    Thread = std::thread([this] { Run(); });
}

HostedEngine::~HostedEngine()
{
    Stopping = true;
    g_main_context_invoke(
        Context,
        +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        Loop);
    Thread.join();
    {
        std::lock_guard lock(Lock);
        if (DrainSource != 0)
            g_source_remove(DrainSource);
        DrainSource = 0;
        Queue.clear();
    }
    g_main_loop_unref(Loop);
    g_main_context_unref(Context);
    g_object_unref(Bus);
}

void HostedEngine::Run()
{
    g_main_context_push_thread_default(Context);
    if (Attach()) {
        Ready_.store(true, std::memory_order_release);
        g_main_loop_run(Loop);
    } else if (!Stopping) {
        Failed_ = true;
        g_warning("the Japanese engine %s did not start", Name_.c_str());
    }
    if (Subscription != 0)
        g_dbus_connection_signal_unsubscribe(Connection, Subscription);
    if (!Path.empty()) {
        // The engine object goes; its process stays, as ibus-daemon leaves it.
        g_dbus_connection_call(Connection, Owner.c_str(), Path.c_str(), "org.freedesktop.IBus.Service",
                               "Destroy", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        g_dbus_connection_flush_sync(Connection, nullptr, nullptr);
    }
    while (g_main_context_iteration(Context, FALSE)) {
    }
    if (Connection != nullptr)
        g_object_unref(Connection);
    g_main_context_pop_thread_default(Context);
}

bool HostedEngine::Attach()
{
    // The engine is made by its own process's factory, as ibus-daemon makes it for
    // an input context: from 1.5.31 on, ibus-daemon gives no context an engine of
    // its own while the engine is global.
    Connection = ibus_bus_get_connection(Bus);
    if (Connection == nullptr)
        return false;
    g_object_ref(Connection);
    // Objects are read back by their type's name: the types must be known first.
    for (GType type : {IBUS_TYPE_TEXT, IBUS_TYPE_ATTR_LIST, IBUS_TYPE_ATTRIBUTE, IBUS_TYPE_LOOKUP_TABLE,
                       IBUS_TYPE_PROP_LIST, IBUS_TYPE_PROPERTY})
        g_type_ensure(type);
    const std::string component = StartComponent();
    if (component.empty())
        return false;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) made = g_dbus_connection_call_sync(
        Connection, Owner.c_str(), "/org/freedesktop/IBus/Factory", "org.freedesktop.IBus.Factory",
        "CreateEngine", g_variant_new("(s)", Name_.c_str()), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, std::chrono::duration_cast<std::chrono::milliseconds>(AttachBound).count(),
        nullptr, &error);
    if (made == nullptr) {
        g_warning("%s made no engine %s: %s", component.c_str(), Name_.c_str(), error->message);
        return false;
    }
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    Path = path;
    // Its signals come from its own connection, through ibus-daemon, to every
    // connection that asks for them.
    Subscription = g_dbus_connection_signal_subscribe(
        Connection, Owner.c_str(), "org.freedesktop.IBus.Engine", nullptr, Path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    // As ibus-daemon starts an engine for a context with the focus.
    Send("SetCapabilities", g_variant_new("(u)", HostedCapabilities));
    Send("Enable", nullptr);
    Send("FocusIn", nullptr);
    return true;
}

std::string HostedEngine::StartComponent()
{
    // The components as ibus-daemon knows them: its cache, else their files.
    ObjectRef held(ibus_registry_new());
    IBusRegistry* registry = held.As<IBusRegistry>();
    if (!ibus_registry_load_cache(registry, TRUE))
        ibus_registry_load(registry);
    IBusComponent* found = nullptr;
    g_autoptr(GList) components = ibus_registry_get_components(registry);
    for (GList* c = components; c != nullptr && found == nullptr; c = c->next) {
        auto* component = IBUS_COMPONENT(c->data);
        g_autoptr(GList) engines = ibus_component_get_engines(component);
        for (GList* e = engines; e != nullptr; e = e->next) {
            if (Name_ == ibus_engine_desc_get_name(IBUS_ENGINE_DESC(e->data)))
                found = component;
        }
    }
    if (found == nullptr) {
        g_warning("no IBus component has the engine %s", Name_.c_str());
        return {};
    }
    const std::string name = ibus_component_get_name(found);
    // A process that runs already has the engine's factory; else it is started as
    // ibus-daemon starts it, and waited for.
    const auto deadline = std::chrono::steady_clock::now() + AttachBound;
    bool started = false;
    while (!Stopping && std::chrono::steady_clock::now() < deadline) {
        g_autoptr(GVariant) owner = g_dbus_connection_call_sync(
            Connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owner != nullptr) {
            const gchar* unique = nullptr;
            g_variant_get(owner, "(&s)", &unique);
            Owner = unique;
            return name;
        }
        if (!started) {
            started = true;
            const gchar* exec = ibus_component_get_exec(found);
            g_auto(GStrv) argv = nullptr;
            g_autoptr(GError) error = nullptr;
            if (exec == nullptr || !g_shell_parse_argv(exec, nullptr, &argv, &error)
                || !g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                  &error)) {
                g_warning("%s did not start: %s", name.c_str(), error != nullptr ? error->message : "no command");
                return {};
            }
        }
        g_usleep(20'000);
    }
    g_warning("%s did not come on the bus", name.c_str());
    return {};
}

void HostedEngine::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* member, GVariant* parameters, gpointer self)
{
    using Kind = HostedSignal::Kind;
    auto& hosted = *static_cast<HostedEngine*>(self);
    const std::string_view name = member;
    // The objects come serialized in a variant, first of the parameters; one of
    // another type than the signal's is dropped.
    const auto object = [&](GType type) {
        g_autoptr(GVariant) child = g_variant_get_child_value(parameters, 0);
        g_autoptr(GVariant) serialized = g_variant_get_variant(child);
        // (type name, attachments, the type's own fields...)
        const bool readable = g_variant_is_of_type(serialized, G_VARIANT_TYPE_TUPLE)
            && g_variant_n_children(serialized) >= 2 && [&] {
                   g_autoptr(GVariant) first = g_variant_get_child_value(serialized, 0);
                   return g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)
                       && g_type_is_a(g_type_from_name(g_variant_get_string(first, nullptr)), type);
               }();
        ObjectRef made(readable ? ibus_serializable_deserialize(serialized) : nullptr);
        return G_TYPE_CHECK_INSTANCE_TYPE(made.As<GTypeInstance>(), type) ? std::move(made) : ObjectRef();
    };
    const auto number = [&](gsize i) {
        g_autoptr(GVariant) child = g_variant_get_child_value(parameters, i);
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_BOOLEAN))
            return static_cast<guint>(g_variant_get_boolean(child));
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_INT32))
            return static_cast<guint>(g_variant_get_int32(child));
        return g_variant_get_uint32(child);
    };
    static const std::pair<std::string_view, Kind> Plain[] = {
        {"ShowPreeditText", Kind::ShowPreedit},     {"HidePreeditText", Kind::HidePreedit},
        {"ShowAuxiliaryText", Kind::ShowAuxiliary}, {"HideAuxiliaryText", Kind::HideAuxiliary},
        {"ShowLookupTable", Kind::ShowLookupTable}, {"HideLookupTable", Kind::HideLookupTable},
        {"RequireSurroundingText", Kind::SurroundingWanted},
    };
    for (const auto& [signal, kind] : Plain) {
        if (name == signal) {
            hosted.Push({.What = kind});
            return;
        }
    }
    const auto with = [&](const char* type, Kind kind, GType objectType, auto&&... rest) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(type)))
            return;
        if (ObjectRef made = object(objectType); made.As<GObject>() != nullptr)
            hosted.Push({kind, std::move(made), rest...});
        else
            g_warning("the Japanese engine %s sent a %s that could not be read", hosted.Name_.c_str(), member);
    };
    if (name == "CommitText")
        with("(v)", Kind::Commit, IBUS_TYPE_TEXT);
    else if (name == "UpdatePreeditText")
        with("(vubu)", Kind::Preedit, IBUS_TYPE_TEXT, number(1), number(2), number(3));
    else if (name == "UpdateAuxiliaryText")
        with("(vb)", Kind::Auxiliary, IBUS_TYPE_TEXT, 0u, number(1));
    else if (name == "UpdateLookupTable")
        with("(vb)", Kind::LookupTable, IBUS_TYPE_LOOKUP_TABLE, 0u, number(1));
    else if (name == "RegisterProperties")
        with("(v)", Kind::Properties, IBUS_TYPE_PROP_LIST);
    else if (name == "UpdateProperty")
        with("(v)", Kind::Property, IBUS_TYPE_PROPERTY);
    else if (name == "ForwardKeyEvent" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuu)")))
        hosted.Push({.What = Kind::ForwardKey, .A = number(0), .B = number(1), .C = number(2)});
    else if (name == "DeleteSurroundingText" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(iu)")))
        hosted.Push({.What = Kind::DeleteSurrounding, .A = number(1),
                     .Offset = static_cast<gint>(number(0))});
}

void HostedEngine::Push(HostedSignal signal)
{
    std::lock_guard lock(Lock);
    Queue.push_back(std::move(signal));
    if (DrainSource == 0)
        DrainSource = g_idle_add(DrainLater, this);
    Arrived.notify_all();
}

gboolean HostedEngine::DrainLater(gpointer self)
{
    auto& hosted = *static_cast<HostedEngine*>(self);
    {
        std::lock_guard lock(hosted.Lock);
        hosted.DrainSource = 0;
    }
    hosted.Drain();
    return G_SOURCE_REMOVE;
}

void HostedEngine::Drain()
{
    // What has come is followed at once, so that the owner sees the engine's state;
    // it is passed on in order, by the outermost call only: passing a signal on may
    // call back here (a commit ends the fix's run).
    {
        std::lock_guard lock(Lock);
        while (!Queue.empty()) {
            HostedSignal& signal = Followed.emplace_back(std::move(Queue.front()));
            Queue.pop_front();
            Follow(signal);
            // A commit made as the composition is dropped goes nowhere.
            signal.Dropped = Dropping && signal.What == HostedSignal::Kind::Commit;
        }
    }
    if (Relaying)
        return;
    Relaying = true;
    while (!Followed.empty()) {
        HostedSignal signal = std::move(Followed.front());
        Followed.pop_front();
        if (!signal.Dropped)
            Relay_(signal);
    }
    Relaying = false;
}

void HostedEngine::Follow(const HostedSignal& signal)
{
    using Kind = HostedSignal::Kind;
    switch (signal.What) {
    case Kind::Preedit:
        Composition_ = signal.B != 0 ? TextOf(signal.Object.As<IBusText>()) : std::string();
        break;
    case Kind::HidePreedit:
    case Kind::Commit:
        Composition_.clear();
        break;
    case Kind::Properties: {
        IBusPropList* list = signal.Object.As<IBusPropList>();
        Properties_ = ObjectRef(list);
        for (guint i = 0; IBusProperty* property = ibus_prop_list_get(list, i); ++i)
            FollowProperty(property);
        break;
    }
    case Kind::Property:
        if (IBusPropList* list = Properties())
            UpdateProperty(list, signal.Object.As<IBusProperty>());
        FollowProperty(signal.Object.As<IBusProperty>());
        break;
    default:
        break;
    }
}

void HostedEngine::FollowProperty(IBusProperty* property)
{
    const std::string_view key = ibus_property_get_key(property);
    if (key == "InputMode") {
        if (IBusText* symbol = ibus_property_get_symbol(property); symbol != nullptr) {
            const bool off = IsDirectSymbol(TextOf(symbol));
            if (!ModeKnown || off != Off)
                g_debug("the Japanese engine %s is %s (%s)", Name_.c_str(), off ? "off" : "on", TextOf(symbol).c_str());
            ModeKnown = true;
            Off = off;
        }
        if (IBusPropList* menu = ibus_property_get_sub_props(property)) {
            for (guint i = 0; IBusProperty* item = ibus_prop_list_get(menu, i); ++i) {
                const std::string_view name = ibus_property_get_key(item);
                if (name == "InputMode.Hiragana")
                    OnProperty = name;
                else if (name == "InputMode.Direct" || (name == "InputMode.Latin" && OffProperty.empty()))
                    OffProperty = name;
            }
        }
    }
}

bool HostedEngine::Call(const char* method, GVariant* parameters, GVariant** reply)
{
    g_autoptr(GError) error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(Connection, Owner.c_str(), Path.c_str(),
                                                   "org.freedesktop.IBus.Engine", method, parameters,
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, KeyBoundMs,
                                                   nullptr, &error);
    if (result == nullptr) {
        g_warning("the Japanese engine %s: %s: %s", Name_.c_str(), method, error->message);
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            Gone = true;
        return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    }
    if (reply != nullptr)
        *reply = result;
    else
        g_variant_unref(result);
    return true;
}

void HostedEngine::Send(const char* method, GVariant* parameters)
{
    // Sent in order with every other call on the connection; no answer is waited for.
    g_dbus_connection_call(Connection, Owner.c_str(), Path.c_str(), "org.freedesktop.IBus.Engine", method,
                           parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, KeyBoundMs, nullptr, nullptr,
                           nullptr);
}

bool HostedEngine::ProcessKey(guint keyval, guint keycode, guint state)
{
    if (!Ready())
        return false;
    if ((state & IBUS_RELEASE_MASK) != 0) {
        // A release is answered as its press was, and goes on without a wait for
        // the engine: what it makes of it comes before its answer to the next key.
        const bool taken = PressesTaken.erase(keycode) > 0;
        Send("ProcessKeyEvent", g_variant_new("(uuu)", keyval, keycode, state));
        return taken;
    }
    GVariant* reply = nullptr;
    // Where it did not answer in time, the key stays with it: it may yet take it.
    if (!Call("ProcessKeyEvent", g_variant_new("(uuu)", keyval, keycode, state), &reply))
        return false;
    gboolean taken = TRUE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &taken);
        g_variant_unref(reply);
    }
    // The engine says what it made of the key before it answers.
    Sync();
    if (keyval >= 0x20 && keyval <= 0x7e)
        LastKeyLetThrough = !taken;
    if (taken)
        PressesTaken.insert(keycode);
    else
        PressesTaken.erase(keycode);
    return taken != FALSE;
}

bool HostedEngine::TypeKeys(std::span<const KeyEvent> keys)
{
    if (!Ready() || keys.empty())
        return false;
    // Each round trip over the bus takes a few milliseconds on a busy machine, so
    // only the last press waits for its answer.
    for (const KeyEvent& key : keys.first(keys.size() - 1)) {
        Send("ProcessKeyEvent", g_variant_new("(uuu)", key.Keyval, key.Keycode, key.State));
        Send("ProcessKeyEvent", g_variant_new("(uuu)", key.Keyval, key.Keycode, key.State | IBUS_RELEASE_MASK));
    }
    const KeyEvent& last = keys.back();
    const bool taken = ProcessKey(last.Keyval, last.Keycode, last.State);
    ProcessKey(last.Keyval, last.Keycode, last.State | IBUS_RELEASE_MASK);
    return taken;
}

void HostedEngine::Sync()
{
    if (!Ready_.load(std::memory_order_acquire)) {
        Drain();
        return;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(Lock);
        ticket = ++BarriersAsked;
    }
    // Signals that came before now are dispatched on the context's thread before this.
    g_main_context_invoke(
        Context,
        +[](gpointer self) {
            auto& hosted = *static_cast<HostedEngine*>(self);
            std::lock_guard lock(hosted.Lock);
            ++hosted.BarriersPassed;
            hosted.Arrived.notify_all();
            return G_SOURCE_REMOVE;
        },
        this);
    {
        std::unique_lock lock(Lock);
        Arrived.wait_for(lock, SyncBound, [&] { return BarriersPassed >= ticket; });
    }
    Drain();
}

bool HostedEngine::WaitFor(const std::function<bool()>& done, int milliseconds, int quietMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        Sync();
        if (done())
            return true;
        // Where nothing more comes for a while, nothing more is coming.
        const auto until = quietMs > 0
            ? std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs))
            : deadline;
        std::unique_lock lock(Lock);
        if (!Arrived.wait_until(lock, until, [&] { return !Queue.empty(); })) {
            lock.unlock();
            Sync();
            return done();
        }
    }
}

bool HostedEngine::Composes(std::string_view composition)
{
    // Anthy shows its composition once it is idle, after it has answered the key.
    return WaitFor([&] { return Composition_ == composition; }, CompositionBoundMs, QuietMs);
}

bool HostedEngine::IsOff() const
{
    return ModeKnown ? Off : LastKeyLetThrough;
}

bool HostedEngine::TurnOn()
{
    if (!Ready() || OnProperty.empty())
        return false;
    if (!IsOff())
        return true;
    Call("PropertyActivate", g_variant_new("(su)", OnProperty.c_str(), guint(PROP_STATE_CHECKED)));
    if (!WaitFor([this] { return !IsOff(); }, ChangeBoundMs))
        g_debug("the Japanese engine %s did not come on through %s", Name_.c_str(), OnProperty.c_str());
    return !IsOff();
}

void HostedEngine::TurnOff()
{
    if (!Ready() || IsOff())
        return;
    if (!OffByKey && !OffProperty.empty()) {
        Call("PropertyActivate", g_variant_new("(su)", OffProperty.c_str(), guint(PROP_STATE_CHECKED)));
        if (WaitFor([this] { return IsOff(); }, ChangeBoundMs))
            return;
        // Mozc 2.29 passes over its menu's direct input; from then on it is turned
        // off by key.
        g_debug("the Japanese engine %s did not go off through %s", Name_.c_str(), OffProperty.c_str());
        OffByKey = true;
    }
    // The IME-off key (Lang2, which IBus names Hangul_Hanja), as Mozc's keymaps
    // have it.
    ProcessKey(IBUS_KEY_Hangul_Hanja, HanjaKeyCode, 0);
    ProcessKey(IBUS_KEY_Hangul_Hanja, HanjaKeyCode, IBUS_RELEASE_MASK);
    if (!WaitFor([this] { return IsOff(); }, ChangeBoundMs))
        g_debug("the Japanese engine %s did not go off by key either", Name_.c_str());
}

void HostedEngine::DropComposition()
{
    if (!Ready())
        return;
    Sync();
    // Escape takes a conversion back to the composition and drops a composition.
    for (int i = 0; i < 3 && !Composition_.empty(); ++i) {
        const bool taken = ProcessKey(IBUS_KEY_Escape, 1, 0);
        ProcessKey(IBUS_KEY_Escape, 1, IBUS_RELEASE_MASK);
        if (!taken || Composes(""))
            break;
    }
    if (Composition_.empty())
        return;
    Dropping = true;
    Send("Reset", nullptr);
    WaitFor([this] { return Composition_.empty(); }, ChangeBoundMs);
    Dropping = false;
}

void HostedEngine::Reset()
{
    if (Ready()) {
        Send("Reset", nullptr);
        Sync();
    }
}

void HostedEngine::SetCursorLocation(int x, int y, int width, int height)
{
    if (Ready())
        Send("SetCursorLocation", g_variant_new("(iiii)", x, y, width, height));
}

void HostedEngine::SetContentType(guint purpose, guint hints)
{
    if (Ready())
        g_dbus_connection_call(Connection, Owner.c_str(), Path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                               g_variant_new("(ssv)", "org.freedesktop.IBus.Engine", "ContentType",
                                             g_variant_new("(uu)", purpose, hints)),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, KeyBoundMs, nullptr, nullptr, nullptr);
}

void HostedEngine::SetSurroundingText(IBusText* text, guint cursor, guint anchor)
{
    if (Ready())
        Send("SetSurroundingText",
             g_variant_new("(vuu)", ibus_serializable_serialize(IBUS_SERIALIZABLE(text)), cursor, anchor));
}

void HostedEngine::ActivateProperty(const gchar* name, guint state)
{
    if (Ready())
        Send("PropertyActivate", g_variant_new("(su)", name, state));
}

void HostedEngine::ClickCandidate(guint index, guint button, guint state)
{
    if (Ready())
        Send("CandidateClicked", g_variant_new("(uuu)", index, button, state));
}

void HostedEngine::MoveInTable(const char* method)
{
    if (Ready())
        Send(method, nullptr);
}

}  // namespace kanakeys::ibus
