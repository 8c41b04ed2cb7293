#include "hosted_engine.h"

#include <algorithm>
#include <chrono>

#include <glib.h>

namespace kanakeys::ibus {

namespace {

// The hosted engine's context shows everything it can, but has no focus: with the
// focus, ibus-daemon would move the global engine onto it.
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
    if (Attach())
        Ready_.store(true, std::memory_order_release);
    else if (!Stopping)
        g_warning("the Japanese engine %s did not start", Name_.c_str());
    if (!Stopping)
        g_main_loop_run(Loop);
    if (Input != nullptr) {
        ibus_proxy_destroy(IBUS_PROXY(Input));
        g_object_unref(Input);
        Input = nullptr;
    }
    while (g_main_context_iteration(Context, FALSE)) {
    }
    g_main_context_pop_thread_default(Context);
}

bool HostedEngine::Attach()
{
    Input = ibus_bus_create_input_context(Bus, "kanakeys-hosted");
    if (Input == nullptr)
        return false;
    Connect();
    // The focus mode of the composition comes with it, to pass on.
    ibus_input_context_set_client_commit_preedit(Input, TRUE);
    // The daemon refuses an engine for a context with no capabilities yet.
    ibus_input_context_set_capabilities(Input, HostedCapabilities);
    // ibus-daemon 1.5.31 and later refuse an engine of its own to any context.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) set = g_dbus_proxy_call_sync(G_DBUS_PROXY(Input), "SetEngine",
                                                     g_variant_new("(s)", Name_.c_str()),
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (set == nullptr) {
        g_warning("ibus-daemon will not host %s here: %s", Name_.c_str(), error->message);
        Refused_ = true;
        return false;
    }
    // Keys sent before the engine is there are lost.
    const auto deadline = std::chrono::steady_clock::now() + AttachBound;
    while (!Stopping && std::chrono::steady_clock::now() < deadline) {
        ObjectRef engine(ibus_input_context_get_engine(Input));
        if (IBusEngineDesc* desc = engine.As<IBusEngineDesc>();
            desc != nullptr && Name_ == ibus_engine_desc_get_name(desc))
            return true;
        while (g_main_context_iteration(Context, FALSE)) {
        }
        g_usleep(10'000);
    }
    return false;
}

void HostedEngine::Connect()
{
    using Kind = HostedSignal::Kind;
    const auto plain = [this](const char* name, Kind kind) {
        // The kind rides in the handler's data beside the engine.
        struct Data {
            HostedEngine* Self;
            Kind What;
        };
        g_signal_connect_data(
            Input, name,
            G_CALLBACK(+[](IBusInputContext*, gpointer data) {
                auto* d = static_cast<Data*>(data);
                d->Self->Push({.What = d->What});
            }),
            new Data{this, kind}, +[](gpointer data, GClosure*) { delete static_cast<Data*>(data); },
            GConnectFlags(0));
    };
    plain("show-preedit-text", Kind::ShowPreedit);
    plain("hide-preedit-text", Kind::HidePreedit);
    plain("show-auxiliary-text", Kind::ShowAuxiliary);
    plain("hide-auxiliary-text", Kind::HideAuxiliary);
    plain("show-lookup-table", Kind::ShowLookupTable);
    plain("hide-lookup-table", Kind::HideLookupTable);
    plain("require-surrounding-text", Kind::SurroundingWanted);
    g_signal_connect(Input, "commit-text", G_CALLBACK(+[](IBusInputContext*, IBusText* text, gpointer self) {
        static_cast<HostedEngine*>(self)->Push({.What = Kind::Commit, .Object = ObjectRef(text)});
    }), this);
    g_signal_connect(Input, "update-preedit-text",
        G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint cursor, gboolean visible, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::Preedit, .Object = ObjectRef(text),
                .A = cursor, .B = static_cast<guint>(visible), .C = IBUS_ENGINE_PREEDIT_CLEAR});
        }), this);
    g_signal_connect(Input, "update-preedit-text-with-mode",
        G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint cursor, gboolean visible, guint mode,
                       gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::Preedit, .Object = ObjectRef(text),
                .A = cursor, .B = static_cast<guint>(visible), .C = mode});
        }), this);
    g_signal_connect(Input, "update-auxiliary-text",
        G_CALLBACK(+[](IBusInputContext*, IBusText* text, gboolean visible, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::Auxiliary, .Object = ObjectRef(text),
                .B = static_cast<guint>(visible)});
        }), this);
    g_signal_connect(Input, "update-lookup-table",
        G_CALLBACK(+[](IBusInputContext*, IBusLookupTable* table, gboolean visible, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::LookupTable, .Object = ObjectRef(table),
                .B = static_cast<guint>(visible)});
        }), this);
    g_signal_connect(Input, "register-properties",
        G_CALLBACK(+[](IBusInputContext*, IBusPropList* properties, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::Properties, .Object = ObjectRef(properties)});
        }), this);
    g_signal_connect(Input, "update-property",
        G_CALLBACK(+[](IBusInputContext*, IBusProperty* property, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::Property, .Object = ObjectRef(property)});
        }), this);
    g_signal_connect(Input, "forward-key-event",
        G_CALLBACK(+[](IBusInputContext*, guint keyval, guint keycode, guint state, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::ForwardKey, .A = keyval, .B = keycode,
                .C = state});
        }), this);
    g_signal_connect(Input, "delete-surrounding-text",
        G_CALLBACK(+[](IBusInputContext*, gint offset, guint characters, gpointer self) {
            static_cast<HostedEngine*>(self)->Push({.What = Kind::DeleteSurrounding, .A = characters,
                .Offset = offset});
        }), this);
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
        for (guint i = 0; IBusProperty* property = ibus_prop_list_get(list, i); ++i)
            FollowProperty(property);
        break;
    }
    case Kind::Property:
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
            ModeKnown = true;
            Off = IsDirectSymbol(TextOf(symbol));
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
    GVariant* result = g_dbus_proxy_call_sync(G_DBUS_PROXY(Input), method, parameters,
                                              G_DBUS_CALL_FLAGS_NONE, KeyBoundMs, nullptr, &error);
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

bool HostedEngine::ProcessKey(guint keyval, guint keycode, guint state)
{
    if (!Ready())
        return false;
    if ((state & IBUS_RELEASE_MASK) != 0) {
        // A release is answered as its press was, and goes on without a wait for
        // the engine: what it makes of it comes before its answer to the next key.
        const bool taken = PressesTaken.erase(keycode) > 0;
        g_dbus_proxy_call(G_DBUS_PROXY(Input), "ProcessKeyEvent",
                          g_variant_new("(uuu)", keyval, keycode, state), G_DBUS_CALL_FLAGS_NONE,
                          KeyBoundMs, nullptr, nullptr, nullptr);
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
    WaitFor([this] { return !IsOff(); }, ChangeBoundMs);
    return !IsOff();
}

void HostedEngine::TurnOff()
{
    if (!Ready() || OffProperty.empty() || IsOff())
        return;
    Call("PropertyActivate", g_variant_new("(su)", OffProperty.c_str(), guint(PROP_STATE_CHECKED)));
    WaitFor([this] { return IsOff(); }, ChangeBoundMs);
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
    ibus_input_context_reset(Input);
    WaitFor([this] { return Composition_.empty(); }, ChangeBoundMs);
    Dropping = false;
}

void HostedEngine::Reset()
{
    if (Ready()) {
        ibus_input_context_reset(Input);
        Sync();
    }
}

void HostedEngine::SetCursorLocation(int x, int y, int width, int height)
{
    if (Ready())
        ibus_input_context_set_cursor_location(Input, x, y, width, height);
}

void HostedEngine::SetContentType(guint purpose, guint hints)
{
    if (Ready())
        ibus_input_context_set_content_type(Input, purpose, hints);
}

void HostedEngine::SetSurroundingText(IBusText* text, guint cursor, guint anchor)
{
    if (Ready())
        ibus_input_context_set_surrounding_text(Input, text, cursor, anchor);
}

void HostedEngine::ActivateProperty(const gchar* name, guint state)
{
    if (Ready()) {
        ibus_input_context_property_activate(Input, name, state);
    }
}





}  // namespace kanakeys::ibus
