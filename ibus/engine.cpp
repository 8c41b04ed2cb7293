#include "engine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <glib.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace kanakeys::ibus {

namespace {

constexpr guint CommandMask = IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_MOD4_MASK
    | IBUS_SUPER_MASK | IBUS_HYPER_MASK | IBUS_META_MASK;

// IBus gives and takes the evdev key code, the X key code less 8.
constexpr int XKeyCodeOffset = 8;
// How long after a commit a key forwarded to an XIM client waits.
constexpr gint64 XimCommitGapUs = 50'000;

}  // namespace

EngineSettings ReadSettings()
{
    EngineSettings settings;
    settings.FixKeys = {XKB_KEY_Henkan};
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autofree gchar* path =
        g_build_filename(g_get_user_config_dir(), "kanakeys", "ibus.conf", nullptr);
    if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr))
        return settings;
    gsize count = 0;
    if (g_auto(GStrv) keys = g_key_file_get_string_list(file, "Fix", "FixKeys", &count, nullptr)) {
        std::vector<std::uint32_t> fixKeys;
        for (gsize i = 0; i < count; ++i) {
            const xkb_keysym_t sym = xkb_keysym_from_name(keys[i], XKB_KEYSYM_NO_FLAGS);
            if (sym != XKB_KEY_NoSymbol)
                fixKeys.push_back(sym);
            else
                g_warning("%s: no such key: %s", path, keys[i]);
        }
        if (!fixKeys.empty())
            settings.FixKeys = std::move(fixKeys);
    }
    const auto readBoolean = [&](const char* key, bool& value) {
        g_autoptr(GError) error = nullptr;
        const gboolean read = g_key_file_get_boolean(file, "Fix", key, &error);
        if (error == nullptr)
            value = read;
        else if (!g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
            g_warning("%s: %s: %s", path, key, error->message);
    };
    readBoolean("ActivateAfterFix", settings.Fix.ActivateAfterFix);
    readBoolean("AutoFix", settings.Fix.AutoFix);
    readBoolean("AutoFixInTerminals", settings.Fix.AutoFixInTerminals);
    if (g_autofree gchar* engine = g_key_file_get_string(file, "Fix", "JapaneseEngine", nullptr))
        settings.JapaneseEngine = g_strstrip(engine);
    if (g_autofree gchar* backslash = g_key_file_get_string(file, "Fix", "Backslash", nullptr)) {
        g_strstrip(backslash);
        if (g_strcmp0(backslash, "Ro") == 0)
            settings.Fix.BackslashIsRo = true;
        else if (g_strcmp0(backslash, "Choonpu") != 0)
            g_warning("%s: Backslash is Choonpu or Ro, not %s", path, backslash);
    }
    return settings;
}

std::shared_ptr<HostedEngine> HostShare::Host(IBusBus* bus, const std::string& name)
{
    if (Current != nullptr && Current->Name() == name && !Current->Lost() && !Current->Failed())
        return Current;
    Current = std::make_shared<HostedEngine>(
        bus, name, [this, generation = ++Generation](const HostedSignal& signal) {
            if (generation == Generation && Holder != nullptr && Holder->Hosted == Current)
                Holder->OnHosted(signal);
        });
    return Current;
}

Engine::Engine(IBusEngine* engine, IBusBus* bus, const EngineSettings& settings,
               xkb_keymap* layout, GnomeShell* shell, HostShare& hosts)
    : Engine_(engine), Bus(bus), Settings(settings), Layout(layout), Shell(shell),
      Session_(*this, settings.Fix), Hosts(hosts), HostSetting(settings.JapaneseEngine)
{
}

void Engine::HoldHost()
{
    if (Hosted == nullptr)
        return;
    Hosts.Hold(this);
    // The client shows the hosted engine's input mode, as it would with it alone.
    if (IBusPropList* properties = Hosted->Properties()) {
        ibus_engine_register_properties(Engine_, properties);
        ShowsHostedProperties = true;
    }
}

void Engine::OnSettingsChanged()
{
    if (Settings.JapaneseEngine == HostSetting)
        return;
    HostSetting = Settings.JapaneseEngine;
    Note("the Japanese engine to host is now \"" + HostSetting + "\"");
    const bool lookedFor = HostLookedFor;
    if (Hosted != nullptr) {
        Hosted->DropComposition();
        Hosted.reset();
    }
    HostLookedFor = false;
    // An engine not yet enabled looks for it as it is. Of the engines that look for
    // it anew, the one with the focus serves it.
    if (lookedFor)
        Host();
    if (HasFocus)
        HoldHost();
}

Engine::~Engine()
{
    Hosts.LetGo(this);
    for (const Wakeup& wakeup : Wakeups)
        CancelWake(wakeup.Timer);
    SendHeld();
    if (Properties != nullptr)
        g_object_unref(Properties);
}

bool Engine::OnProcessKey(guint keyval, guint keycode, guint state)
{
    const bool release = (state & IBUS_RELEASE_MASK) != 0;
    const int code = static_cast<int>(keycode) + XKeyCodeOffset;
    bool repeat = false;
    if (release)
        Down.erase(keycode);
    else
        repeat = !Down.insert(keycode).second;
    const bool fixSym = std::find(Settings.FixKeys.begin(), Settings.FixKeys.end(), keyval)
        != Settings.FixKeys.end();
    // With the hosted engine on, Shift and a fix key turn what it made back into the
    // keys typed.
    const bool typeBack = fixSym && (state & CommandMask) == 0 && (state & IBUS_SHIFT_MASK) != 0
        && Hosting() && !Hosted->IsOff();
    const fix::KeyEvent event{
        .Key = {.Sym = keyval,
                .Code = code,
                .Shift = (state & IBUS_SHIFT_MASK) != 0,
                .CapsLock = (state & IBUS_LOCK_MASK) != 0,
                .Command = (state & CommandMask) != 0,
                .States = state & ~IBUS_RELEASE_MASK},
        .Release = release,
        .Repeat = repeat,
        .FixKey = fixSym && (state & CommandMask) == 0 && !typeBack,
        .FixSym = fixSym,
        .TypeBackKey = typeBack};
    if (Hosted != nullptr)
        Hosts.Hold(this);
    if (Session_.OnKey(event))
        return true;
    // Every other key goes to the hosted engine; what it does not take goes on to
    // the client as it is. A key the client hands back goes on as it is.
    if (Hosting() && (state & IBUS_FORWARD_MASK) == 0 && Hosted->ProcessKey(keyval, keycode, state))
        return true;
    Session_.OnKeyTyped(event);
    return false;
}

void Engine::OnFocusIn([[maybe_unused]] std::string_view path, std::string_view client)
{
    // In IBus's default mode one engine serves every input context in turn.
    ClientName = client;
    HasFocus = true;
    ForgetText();
    Note("focus in from " + ClientName);
    RegisterInputMode();
    HoldHost();
    Session_.OnFocusChanged();
    // A client sends its text only once an engine has asked it for it. From
    // ibus-daemon 1.5.28 on a client forgets that at each focus-out; before, GTK 4
    // asked again mixes its reports with the keys typed meanwhile.
#if IBUS_CHECK_VERSION(1, 5, 28)
    AskForText();
#else
    if (AskedContexts.emplace(path).second)
        AskForText();
#endif
}

void Engine::OnFocusOut()
{
    HasFocus = false;
    // What is held goes to the client it was for.
    SendHeld();
    // The client keeps the composition as the hosted engine's focus mode says.
    if (Hosting())
        Hosted->DropComposition();
    Down.clear();
    ForgetText();
    Session_.OnFocusChanged();
}

void Engine::ForgetText()
{
    TextObject = ObjectRef();
    TextReported = false;
    Text.clear();
    TextCursor = TextAnchor = 0;
}

void Engine::OnReset()
{
    Note("reset by the client");
    Session_.OnReset();
    if (Hosting())
        Hosted->Reset();
}

void Engine::OnEnable()
{
    // The hosted engine's process may have gone since: its place is taken anew.
    if (Hosted != nullptr && Hosted->Lost()) {
        Hosted.reset();
        HostLookedFor = false;
    }
    Host();
    RegisterInputMode();
    HoldHost();
    AskForText();
}

void Engine::Host()
{
    if (HostLookedFor)
        return;
    HostLookedFor = true;
    const std::string name = EngineToHost();
    if (name.empty())
        return;
    Note("hosting " + name);
    Hosted = Hosts.Host(Bus, name);
}

void Engine::OnHosted(const HostedSignal& signal)
{
    using Kind = HostedSignal::Kind;
    switch (signal.What) {
    case Kind::Commit: {
        IBusText* text = signal.Object.As<IBusText>();
        SendHeld();
        ibus_engine_commit_text(Engine_, text);
        LastCommit = g_get_monotonic_time();
        Session_.OnCommitted(ibus_text_get_text(text));
        break;
    }
    case Kind::Preedit:
        ibus_engine_update_preedit_text_with_mode(Engine_, signal.Object.As<IBusText>(), signal.A,
                                                  signal.B != 0,
                                                  static_cast<IBusPreeditFocusMode>(signal.C));
        break;
    case Kind::ShowPreedit:
        ibus_engine_show_preedit_text(Engine_);
        break;
    case Kind::HidePreedit:
        ibus_engine_hide_preedit_text(Engine_);
        break;
    case Kind::Auxiliary:
        ibus_engine_update_auxiliary_text(Engine_, signal.Object.As<IBusText>(), signal.B != 0);
        break;
    case Kind::ShowAuxiliary:
        ibus_engine_show_auxiliary_text(Engine_);
        break;
    case Kind::HideAuxiliary:
        ibus_engine_hide_auxiliary_text(Engine_);
        break;
    case Kind::LookupTable:
        ibus_engine_update_lookup_table(Engine_, signal.Object.As<IBusLookupTable>(), signal.B != 0);
        break;
    case Kind::ShowLookupTable:
        ibus_engine_show_lookup_table(Engine_);
        break;
    case Kind::HideLookupTable:
        ibus_engine_hide_lookup_table(Engine_);
        break;
    case Kind::Properties:
        ibus_engine_register_properties(Engine_, signal.Object.As<IBusPropList>());
        ShowsHostedProperties = true;
        break;
    case Kind::Property:
        // An update of a property the client does not have as the same type would
        // abort a panel (GNOME Shell's among them): it goes only where the client
        // has the hosted engine's own.
        if (ShowsHostedProperties)
            ibus_engine_update_property(Engine_, signal.Object.As<IBusProperty>());
        break;
    case Kind::ForwardKey:
        ibus_engine_forward_key_event(Engine_, signal.A, signal.B, signal.C);
        break;
    case Kind::DeleteSurrounding:
        ibus_engine_delete_surrounding_text(Engine_, signal.Offset, signal.A);
        break;
    case Kind::SurroundingWanted:
        if (IBusText* text = TextObject.As<IBusText>())
            Hosted->SetSurroundingText(text, TextCursorAsSent, TextAnchorAsSent);
        break;
    }
}

void Engine::RegisterInputMode()
{
    // A hosted engine shows its own, once it has started.
    if (Shell == nullptr || (Hosted != nullptr && !Hosted->Failed()))
        return;
    if (Properties == nullptr) {
        // Visible, or the shell does not read it; it shows it in its menu too.
        IBusProperty* mode = ibus_property_new(
            "InputMode", PROP_TYPE_NORMAL, ibus_text_new_from_static_string("直接入力 / Direct input"),
            nullptr, ibus_text_new_from_static_string("変換: かなに直す / 変換 fixes the kana"),
            TRUE, TRUE, PROP_STATE_UNCHECKED, nullptr);
        ibus_property_set_symbol(mode, ibus_text_new_from_static_string("A"));
        Properties = ibus_prop_list_new();
        g_object_ref_sink(Properties);
        ibus_prop_list_append(Properties, mode);
    }
    ibus_engine_register_properties(Engine_, Properties);
    ShowsHostedProperties = false;
}

void Engine::OnSurroundingText(IBusText* text, guint cursor, guint anchor)
{
    TextObject = ObjectRef(text);
    TextCursorAsSent = cursor;
    TextAnchorAsSent = anchor;
    if (Hosting())
        Hosted->SetSurroundingText(text, cursor, anchor);
    TextReported = true;
    Text = ibus_text_get_text(text);
    TextCursor = cursor;
    TextAnchor = anchor;
    if (Shell != nullptr && ClientName == "gnome-shell") {
        // Every Wayland client's text comes through the shell's own input context,
        // which counts in the shell's unit. Text whose offsets cannot be read for
        // sure is taken as empty: no run shows in it, and no fix changes it.
        const auto unit = Shell->CursorUnit();
        const fix::OffsetUnit offsets = unit == GnomeShell::Unit::Bytes
            ? fix::OffsetUnit::Bytes
            : unit == GnomeShell::Unit::Characters ? fix::OffsetUnit::Characters
                                                          : fix::OffsetUnit::Unknown;
        const auto at = fix::OffsetInCharacters(Text, cursor, offsets);
        const auto other = fix::OffsetInCharacters(Text, anchor, offsets);
        if (at && other) {
            TextCursor = *at;
            TextAnchor = *other;
        } else {
            Note("the cursor in the shell's text could not be read");
            Text.clear();
            TextCursor = TextAnchor = 0;
        }
    }
    Session_.OnTextReported();
}

void Engine::OnCapabilities(guint capabilities)
{
    Capabilities = capabilities;
    if ((capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0)
        AskForText();
}

void Engine::OnCursorLocation(int x, int y, int width, int height)
{
    if (Hosting())
        Hosted->SetCursorLocation(x, y, width, height);
    CursorRect_ = {x, y, width, height};
    Session_.OnCursorMoved();
}

void Engine::OnContentType(guint purpose, guint hints)
{
    Purpose = purpose;
    if (Hosting())
        Hosted->SetContentType(purpose, hints);
}

void Engine::OnPropertyActivate(const gchar* name, guint state)
{
    if (Hosting())
        Hosted->ActivateProperty(name, state);
}

void Engine::OnCandidateClicked(guint index, guint button, guint state)
{
    if (Hosting())
        Hosted->ClickCandidate(index, button, state);
}

void Engine::OnTableMoved(const char* method)
{
    if (Hosting())
        Hosted->MoveInTable(method);
}

void Engine::AskForText()
{
    ibus_engine_get_surrounding_text(Engine_, nullptr, nullptr, nullptr);
}

fix::ClientTraits Engine::Traits() const
{
    const bool xim = ClientName == "xim";
    // GNOME Shell's input context stands for its Wayland clients, and their
    // text-input. The shell hands a forwarded key to the client as it is, and a
    // press with no release the client repeats.
    const bool shell = Shell != nullptr && ClientName == "gnome-shell";
    // XIM clients take a release as a release and pass each forwarded key back
    // through the daemon; other IBus clients need the presses alone.
    return {.Wayland = shell, .ReturnsForwardedKeys = xim, .PressesOnly = !xim && !shell};
}

bool Engine::IsPassword() const
{
    return Purpose == IBUS_INPUT_PURPOSE_PASSWORD || Purpose == IBUS_INPUT_PURPOSE_PIN;
}

fix::SurroundingText Engine::Surrounding() const
{
    // A terminal has no text to give, though GNOME Shell says it has for every
    // client: there the fix goes by BackSpace.
    const bool shellTerminal = ClientName == "gnome-shell" && Purpose == IBUS_INPUT_PURPOSE_TERMINAL;
    return {.Valid = TextReported,
            .Capable = (Capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0 && !shellTerminal,
            .Text = Text,
            .Cursor = TextCursor,
            .Anchor = TextAnchor};
}

void Engine::DeleteBeforeCursor(std::size_t characters)
{
    ibus_engine_delete_surrounding_text(Engine_, -static_cast<gint>(characters),
                                        static_cast<guint>(characters));
}

void Engine::ForwardKey(const fix::Key& key, bool release)
{
    const guint keyval = key.Sym;
    const auto keycode = static_cast<guint>(std::max(key.Code - XKeyCodeOffset, 0));
    const guint state = key.States | (release ? IBUS_RELEASE_MASK : 0);
    ToClient({.Key = true, .Keyval = keyval, .Keycode = keycode, .State = state, .Text = {}});
}

void Engine::Commit(const std::string& text)
{
    ToClient({.Text = text});
}

void Engine::ToClient(Sent sent)
{
    // Xlib's XIM client puts a forwarded key back at the head of its queue, so a key
    // that comes in with a commit sent just before it goes first: an XIM client's
    // forwarded key waits until the commit before it has had time to arrive alone.
    const bool held = ClientName == "xim"
        && (!Held.empty() || (sent.Key && g_get_monotonic_time() - LastCommit < XimCommitGapUs));
    if (!held) {
        Send(sent);
        return;
    }
    Held.push_back(std::move(sent));
    if (HeldSource == 0)
        HeldSource = g_timeout_add(XimCommitGapUs / 1000, SendHeldLater, this);
}

void Engine::Send(const Sent& sent)
{
    if (sent.Key) {
        ibus_engine_forward_key_event(Engine_, sent.Keyval, sent.Keycode, sent.State);
    } else {
        ibus_engine_commit_text(Engine_, ibus_text_new_from_string(sent.Text.c_str()));
        LastCommit = g_get_monotonic_time();
    }
}

gboolean Engine::SendHeldLater(gpointer data)
{
    auto& self = *static_cast<Engine*>(data);
    self.HeldSource = 0;
    // In order, up to a key right behind a commit, which waits again.
    while (!self.Held.empty()) {
        if (self.Held.front().Key && g_get_monotonic_time() - self.LastCommit < XimCommitGapUs) {
            self.HeldSource = g_timeout_add(XimCommitGapUs / 1000, SendHeldLater, data);
            break;
        }
        self.Send(self.Held.front());
        self.Held.pop_front();
    }
    return G_SOURCE_REMOVE;
}

void Engine::SendHeld()
{
    if (HeldSource != 0)
        g_source_remove(HeldSource);
    HeldSource = 0;
    for (const Sent& sent : Held)
        Send(sent);
    Held.clear();
}

bool Engine::InputMethodIsOff()
{
    return !Hosting() || Hosted->IsOff();
}

bool Engine::ComposesKana()
{
    return Hosting() && !Hosted->IsOff();
}

bool Engine::TypeAgain(std::span<const fix::Key> keys, std::string_view composition)
{
    if (!Hosting())
        return false;
    std::vector<HostedEngine::KeyEvent> events;
    events.reserve(keys.size());
    for (const fix::Key& key : keys)
        events.push_back({key.Sym, static_cast<guint>(std::max(key.Code - XKeyCodeOffset, 0)), key.States});
    // A key it did not take shows in the composition.
    if (Hosted->TypeKeys(events) && Hosted->Composes(composition))
        return true;
    Note("the Japanese engine showed \"" + Hosted->Composition() + "\" for \""
         + std::string(composition) + "\"; committing the kana");
    ClearComposition();
    return false;
}

std::string Engine::Composition()
{
    return Hosting() ? Hosted->Composition() : std::string();
}

void Engine::ClearComposition()
{
    if (!Hosting())
        return;
    Hosted->DropComposition();
    // Whatever the engine said, the client shows no composition now.
    ibus_engine_hide_preedit_text(Engine_);
}

void Engine::TurnInputMethodOff()
{
    if (Hosting())
        Hosted->TurnOff();
}

bool Engine::TurnInputMethodOn()
{
    // With no engine hosted (none chosen, or it would not start), the kana are
    // committed as they are.
    return Hosting() && Hosted->TurnOn();
}

namespace {

bool IsJapaneseEngine(IBusEngineDesc* engine)
{
    const std::string_view name = ibus_engine_desc_get_name(engine);
    const std::string_view language = ibus_engine_desc_get_language(engine);
    return language.starts_with("ja") && name != "kanakeys" && !name.starts_with("xkb:");
}

}  // namespace

std::string Engine::EngineToHost() const
{
    if (Settings.JapaneseEngine == "none")
        return {};
    std::vector<std::string> japanese;
    GList* engines = ibus_bus_list_engines(Bus);
    for (GList* item = engines; item != nullptr; item = item->next) {
        auto* engine = static_cast<IBusEngineDesc*>(item->data);
        if (IsJapaneseEngine(engine))
            japanese.emplace_back(ibus_engine_desc_get_name(engine));
        g_object_unref(engine);
    }
    g_list_free(engines);
    const auto has = [&](std::string_view name) {
        return std::find(japanese.begin(), japanese.end(), name) != japanese.end();
    };
    if (!Settings.JapaneseEngine.empty()) {
        if (has(Settings.JapaneseEngine))
            return Settings.JapaneseEngine;
        g_warning("JapaneseEngine: IBus has no engine %s", Settings.JapaneseEngine.c_str());
    }
    for (const char* preferred : {"mozc-jp", "anthy"})
        if (has(preferred))
            return preferred;
    return japanese.empty() ? std::string() : japanese.front();
}

gboolean Engine::Fire(gpointer data)
{
    Wakeup& wakeup = *static_cast<Wakeup*>(data);
    wakeup.Source = 0;
    wakeup.Self->Session_.OnTimer(wakeup.Timer);
    return G_SOURCE_REMOVE;
}

void Engine::Wake(fix::Timer timer, std::uint64_t microseconds)
{
    CancelWake(timer);
    Wakeup* wakeup = &Wakeups[static_cast<std::size_t>(timer)];
    // With no wait, once what is being sent now has gone.
    wakeup->Source = microseconds == 0
        ? g_idle_add_full(G_PRIORITY_DEFAULT, Fire, wakeup, nullptr)
        : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((microseconds + 999) / 1000),
                             Fire, wakeup, nullptr);
}

void Engine::CancelWake(fix::Timer timer)
{
    if (guint& id = Wakeups[static_cast<std::size_t>(timer)].Source; id != 0) {
        g_source_remove(id);
        id = 0;
    }
}

void Engine::Note(std::string_view message)
{
    g_debug("%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace kanakeys::ibus
