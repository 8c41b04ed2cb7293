#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <ibus.h>

namespace kanakeys::ibus {

// A GObject reference, given up with the holder.
class ObjectRef {
public:
    ObjectRef() = default;
    // Takes a floating reference over, or adds one.
    explicit ObjectRef(gpointer object)
        : Object(object != nullptr ? G_OBJECT(g_object_ref_sink(object)) : nullptr) {}
    ObjectRef(ObjectRef&& other) noexcept : Object(std::exchange(other.Object, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept
    {
        std::swap(Object, other.Object);
        return *this;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef()
    {
        if (Object != nullptr)
            g_object_unref(Object);
    }
    template <typename T> T* As() const { return reinterpret_cast<T*>(Object); }

private:
    GObject* Object = nullptr;
};

// What the hosted engine told its input context, to pass on to the client.
struct HostedSignal {
    enum class Kind {
        Commit,             // Object: IBusText
        Preedit,            // Object: IBusText; A: cursor, B: visible, C: focus mode
        ShowPreedit,
        HidePreedit,
        Auxiliary,          // Object: IBusText; B: visible
        ShowAuxiliary,
        HideAuxiliary,
        LookupTable,        // Object: IBusLookupTable; B: visible
        ShowLookupTable,
        HideLookupTable,
        Properties,         // Object: IBusPropList
        Property,           // Object: IBusProperty
        ForwardKey,         // A: keyval, B: keycode, C: state
        DeleteSurrounding,  // Offset, A: characters
        SurroundingWanted,
    };
    Kind What;
    ObjectRef Object{};
    guint A = 0, B = 0, C = 0;
    gint Offset = 0;
    bool Dropped = false;  // made as the composition was dropped: not passed on
};

// The user's Japanese engine (Mozc, Anthy), an engine of this engine's own made by
// its process's factory on the bus, as ibus-daemon makes one for an input context:
// every key goes to it first, and what it says comes back as signals for this
// engine to pass on to the client. ibus-daemon knows nothing of it, so it never
// moves the global engine there. Its signals arrive on a thread of its own; they
// reach the owner, in order, on the main loop or at Sync. Every other call is the
// main thread's.
class HostedEngine {
public:
    using Relay = std::function<void(const HostedSignal&)>;
    // Starts the engine name in a context of its own, in the background: until it
    // is Ready, nothing goes to it.
    HostedEngine(IBusBus* bus, std::string name, Relay relay);
    ~HostedEngine();
    HostedEngine(const HostedEngine&) = delete;
    HostedEngine& operator=(const HostedEngine&) = delete;

    const std::string& Name() const { return Name_; }
    bool Ready() const { return Ready_.load(std::memory_order_acquire) && !Gone; }
    // It went away or stopped answering, and a new one must take its place.
    bool Lost() const { return Gone; }
    // It could not be started.
    bool Failed() const { return Failed_.load(); }
    // Hands the hosted engine a key; returns whether it took it. What it said about
    // a press has been passed on by then.
    bool ProcessKey(guint keyval, guint keycode, guint state);
    struct KeyEvent {
        guint Keyval, Keycode, State;
    };
    // Types keys into the hosted engine, each pressed and released, and waits only
    // for its answer to the last press: it takes them in order. Returns whether it
    // took that press; what it said of them all has been passed on by then.
    bool TypeKeys(std::span<const KeyEvent> keys);
    // Passes on whatever the hosted engine has said so far.
    void Sync();

    // The hosted engine's input mode: off where it types keys as they are (Mozc's
    // direct input, Anthy's Latin), by its input-mode property, else by whether it
    // let the last printable key through.
    bool IsOff() const;
    // Turns its kana input on or off through its input-mode menu; returns whether it
    // is on.
    bool TurnOn();
    void TurnOff();
    // Its properties as it last registered and updated them; null before it has.
    IBusPropList* Properties() const { return Properties_.As<IBusPropList>(); }
    // Its composition as it shows it; empty where there is none.
    const std::string& Composition() const { return Composition_; }
    // Whether it shows composition, once it has said all it has to say.
    bool Composes(std::string_view composition);
    // Drops its composition with no commit: Mozc commits on a reset, which here
    // goes nowhere.
    void DropComposition();
    void Reset();

    void SetCursorLocation(int x, int y, int width, int height);
    void SetContentType(guint purpose, guint hints);
    void SetSurroundingText(IBusText* text, guint cursor, guint anchor);
    void ActivateProperty(const gchar* name, guint state);
    void ClickCandidate(guint index, guint button, guint state);
    // method: "PageUp", "PageDown", "CursorUp" or "CursorDown".
    void MoveInTable(const char* method);

private:
    void Run();
    bool Attach();
    // Finds the component with the engine and has it running; returns its bus name,
    // empty where it cannot be started.
    std::string StartComponent();
    static void OnSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* member, GVariant* parameters,
                         gpointer self);
    void Push(HostedSignal signal);
    static gboolean DrainLater(gpointer self);
    void Drain();
    // Keeps what the owner asks of the hosted engine's state.
    void Follow(const HostedSignal& signal);
    void FollowProperty(IBusProperty* property);
    // Waits, passing on what comes meanwhile, until done(), the time is up or, with
    // quietMs, nothing has come for that long.
    bool WaitFor(const std::function<bool()>& done, int milliseconds, int quietMs = 0);
    bool Call(const char* method, GVariant* parameters, GVariant** reply = nullptr);
    void Send(const char* method, GVariant* parameters);

    IBusBus* Bus;
    const std::string Name_;
    Relay Relay_;
    GMainContext* Context;
    GMainLoop* Loop;
    GDBusConnection* Connection = nullptr;
    // The engine's process on the bus, and the engine there.
    std::string Owner;
    std::string Path;
    guint Subscription = 0;
    std::atomic<bool> Ready_ = false;
    std::atomic<bool> Stopping = false;
    std::atomic<bool> Failed_ = false;
    // The engine went away, or stopped answering.
    bool Gone = false;
    std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<HostedSignal> Queue;
    // Followed, and yet to be passed on (main thread).
    std::deque<HostedSignal> Followed;
    bool Relaying = false;
    guint DrainSource = 0;
    std::uint64_t BarriersAsked = 0;
    std::uint64_t BarriersPassed = 0;
    // The main thread's view of the hosted engine.
    std::string Composition_;
    bool ModeKnown = false;
    bool Off = true;
    bool LastKeyLetThrough = true;
    // The key codes of presses the engine took, whose releases it takes too.
    std::set<guint> PressesTaken;
    ObjectRef Properties_;
    std::string OnProperty;
    std::string OffProperty;
    bool Dropping = false;
    // Its menu did not turn it off: its IME-off key does.
    bool OffByKey = false;
    std::thread Thread;
};

}  // namespace kanakeys::ibus
