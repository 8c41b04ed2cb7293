// Types a script of keys into a Wayland compositor from one keyboard with the
// system's xkb keymap for a layout, as a real keyboard of that layout would: a
// virtual keyboard that carries that keymap, or, under KWin, KWin's fake input,
// whose keys KWin reads with its own keymap (set to the same layout).
//
//   virtual_keyboard LAYOUT STEP...
//     text:ASCII  each character with the key, and the modifiers, that give it
//     key:NAME    the key of that keysym (an xkb name such as Henkan_Mode or Left)
//     sleep:MS    a pause
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// The two protocols, which Debian ships in no protocol package: their requests, in
// the protocols' order. zwp_virtual_keyboard_unstable_v1 first.
const wl_message KeyboardRequests[] = {
    {"keymap", "uhu", nullptr},
    {"key", "uuu", nullptr},
    {"modifiers", "uuuu", nullptr},
    {"destroy", "", nullptr},
};
// The counts are those of requests and events: four requests as listed above, and no events to
// listen for.
const wl_interface KeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, KeyboardRequests,
                                        0, nullptr};
// One type for each argument of "on": the seat is the object passed in, the keyboard the new
// object made.
const wl_interface* CreateTypes[] = {&wl_seat_interface, &KeyboardInterface};
const wl_message ManagerRequests[] = {{"create_virtual_keyboard", "on", CreateTypes}};
const wl_interface ManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                       ManagerRequests, 0, nullptr};
// A request's number is its position in the table, so these must change along with
// KeyboardRequests.
constexpr std::uint32_t KeymapRequest = 0, KeyRequest = 1, ModifiersRequest = 2,
                        DestroyRequest = 3;

// KWin's fake_input, version 4, the first with keys.
const wl_message FakeInputRequests[] = {
    {"authenticate", "ss", nullptr},
    {"pointer_motion", "ff", nullptr},
    {"button", "uu", nullptr},
    {"axis", "uf", nullptr},
    {"touch_down", "2uff", nullptr},
    {"touch_motion", "2uff", nullptr},
    {"touch_up", "2u", nullptr},
    {"touch_cancel", "2", nullptr},
    {"touch_frame", "2", nullptr},
    {"pointer_motion_absolute", "3ff", nullptr},
    {"keyboard_key", "4uu", nullptr},
};
// The unused requests stay in the table because they put keyboard_key at position 10. A digit that
// opens a signature is the version that brought the request in, so "4uu" needs version 4.
const wl_interface FakeInputInterface = {"org_kde_kwin_fake_input", 4, 11, FakeInputRequests,
                                         0, nullptr};
constexpr std::uint32_t FakeInputVersion = 4;
constexpr std::uint32_t AuthenticateRequest = 0, KeyboardKeyRequest = 10;

// Waited after each press and each release, so a plain key takes at least 60 ms.
constexpr auto KeyInterval = std::chrono::milliseconds(30);
// xkb keycodes are the kernel's key codes plus 8: keycode 38 goes out as 30.
constexpr std::uint32_t EvdevOffset = 8;

// OnGlobal fills this during main's first roundtrip; a pointer still null afterwards means the
// compositor offered no usable global of that kind.
struct Globals {
    wl_seat* Seat = nullptr;
    wl_proxy* Manager = nullptr;
    wl_proxy* FakeInput = nullptr;
};

// Runs once for each global announced. The first seat is kept. Fake input older than version 4 is
// passed over, since it lacks the key request and binding above the announced version is a
// protocol error.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version)
{
    auto& globals = *static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.Seat == nullptr)
        globals.Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, ManagerInterface.name) == 0)
        globals.Manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &ManagerInterface, 1));
    else if (std::strcmp(interface, FakeInputInterface.name) == 0 && version >= FakeInputVersion)
        globals.FakeInput = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &FakeInputInterface, FakeInputVersion));
}

// Does nothing, but must exist: libwayland aborts when an event's listener function is null.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemove};

// Where a keysym is on the keymap: its key and the modifiers that reach its level.
struct KeyPlace {
    xkb_keycode_t Code;
    // Zero when the key gives the keysym with nothing held.
    xkb_mod_mask_t Modifiers;
};

// Searches the first layout by rising keycode, then by level, and returns the first place that
// gives just this keysym. On the us layout, @ is found at level 1 of keycode 11 with the Shift bit
// set, while 2 is at level 0 of the same key with no modifiers.
std::optional<KeyPlace> Find(xkb_keymap* keymap, xkb_keysym_t sym)
{
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            // A level may hold several keysyms or none; only a level with exactly one can match.
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1
                || syms[0] != sym)
                continue;
            xkb_mod_mask_t masks[4];
            // Several modifier combinations may reach a level, and the first is enough. A level
            // that none reaches is skipped and the search goes on.
            if (xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 4) > 0)
                return KeyPlace{code, masks[0]};
        }
    }
    return std::nullopt;
}

// Presses keys on a virtual keyboard, or, with fake input, on KWin's own keyboard,
// where a modifier is a key pressed with the others.
class Typist {
public:
    // The pointers are borrowed: main keeps the display and the keymap until typing is over and
    // releases them itself.
    Typist(wl_display* display, wl_proxy* keyboard, bool fakeInput, xkb_keymap* keymap)
        : Display(display), Keyboard(keyboard), FakeInput(fakeInput), Keymap(keymap),
          Shift(Find(keymap, XKB_KEY_Shift_L))
    {
    }

    // Sends modifiers, press, release, then cleared modifiers. It returns false before sending
    // anything if the keysym has no place, so a refusal leaves no key or modifier held.
    bool Type(xkb_keysym_t sym)
    {
        const std::optional<KeyPlace> place = Find(Keymap, sym);
        // SetModifiers dereferences Shift under fake input, so its absence has to be caught here.
        if (!place || (FakeInput && place->Modifiers != 0 && !Shift))
            return false;
        if (place->Modifiers != 0)
            SetModifiers(place->Modifiers, WL_KEYBOARD_KEY_STATE_PRESSED);
        Send(place->Code, WL_KEYBOARD_KEY_STATE_PRESSED);
        Send(place->Code, WL_KEYBOARD_KEY_STATE_RELEASED);
        // Without this the modifiers would stay in force and alter the keys that follow.
        if (place->Modifiers != 0)
            SetModifiers(0, WL_KEYBOARD_KEY_STATE_RELEASED);
        return true;
    }

private:
    // Fake input has no modifiers but keys: there every level past the first is Shift's.
    void SetModifiers(xkb_mod_mask_t depressed, wl_keyboard_key_state shiftState)
    {
        if (FakeInput) {
            Send(Shift->Code, shiftState);
            return;
        }
        // The masks are depressed, latched and locked, then the layout group; only the first is
        // ever set. A flush is enough, as the roundtrip in the next Send, or the last one in main,
        // waits for the compositor.
        wl_proxy_marshal_flags(Keyboard, ModifiersRequest, nullptr, 1, 0, depressed, 0U, 0U, 0U);
        wl_display_flush(Display);
    }

    void Send(xkb_keycode_t code, wl_keyboard_key_state state)
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Milliseconds from an arbitrary start, cut to the protocol's 32 bits, so the value wraps
        // after about 49 days. Fake input's request carries no time.
        const auto time = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        if (FakeInput)
            wl_proxy_marshal_flags(Keyboard, KeyboardKeyRequest, nullptr, FakeInputVersion, 0,
                                   code - EvdevOffset, static_cast<std::uint32_t>(state));
        else
            wl_proxy_marshal_flags(Keyboard, KeyRequest, nullptr, 1, 0, time,
                                   code - EvdevOffset, static_cast<std::uint32_t>(state));
        // Returns once the compositor has handled the key, so the interval starts after that and
        // not when the request was queued.
        wl_display_roundtrip(Display);
        std::this_thread::sleep_for(KeyInterval);
    }

    wl_display* Display;
    wl_proxy* Keyboard;
    bool FakeInput;
    xkb_keymap* Keymap;
    std::optional<KeyPlace> Shift;
};

// Hands the keymap to the compositor as the protocol asks: a file it can map.
bool SendKeymap(wl_proxy* keyboard, xkb_keymap* keymap)
{
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr)
        return false;
    // The terminating null is part of the size, both in the file and in the request.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    // A short write counts as failure, so a truncated keymap is never announced.
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (written)
        wl_proxy_marshal_flags(keyboard, KeymapRequest, nullptr, 1, 0,
                               static_cast<std::uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), fd,
                               static_cast<std::uint32_t>(size));
    // libwayland duplicates the descriptor when it marshals the request, so ours can be closed
    // whether or not the keymap was sent.
    if (fd >= 0)
        close(fd);
    return written;
}

// Carries out one step and returns false for an unknown prefix or a key that cannot be typed. A
// text step stops at the first such character, with those before it already typed.
bool Run(Typist& typist, std::string_view step)
{
    if (step.starts_with("text:")) {
        for (const char c : step.substr(5)) {
            // Up to 0x7E a byte is its own code point. The cast keeps bytes from 0x80 up, as in
            // UTF-8 kana, from turning negative where char is signed and slipping past the test.
            if (static_cast<unsigned char>(c) > 0x7E || !typist.Type(xkb_utf32_to_keysym(
                                                            static_cast<std::uint32_t>(c))))
                return false;
        }
        return true;
    }
    if (step.starts_with("key:")) {
        const std::string name(step.substr(4));
        const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        return sym != XKB_KEY_NoSymbol && typist.Type(sym);
    }
    if (step.starts_with("sleep:")) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::atoi(std::string(step.substr(6)).c_str())));
        return true;
    }
    return false;
}

}  // namespace

// Exits with 2 for a missing layout, 1 when the set-up, a step or the connection fails, and 0
// otherwise.
int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fputs("usage: virtual_keyboard LAYOUT [text:ASCII|key:KEYSYM|sleep:MS]...\n",
                   stderr);
        return 2;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {nullptr, "pc105", argv[1], nullptr, nullptr};
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr;
    if (keymap == nullptr) {
        std::fprintf(stderr, "virtual_keyboard: no xkb keymap for the layout %s\n", argv[1]);
        return 1;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fputs("virtual_keyboard: cannot connect to the Wayland display\n", stderr);
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    // The globals are announced in answer to the registry request, so they are known once this
    // returns.
    wl_display_roundtrip(display);
    wl_proxy* keyboard = nullptr;
    // The virtual keyboard is preferred; fake input serves only where its manager is absent.
    const bool fakeInput = globals.Manager == nullptr && globals.FakeInput != nullptr;
    if (fakeInput) {
        keyboard = globals.FakeInput;
        // Must precede the first key, as KWin takes fake input only from a client that has
        // authenticated.
        wl_proxy_marshal_flags(keyboard, AuthenticateRequest, nullptr, FakeInputVersion, 0,
                               "virtual_keyboard", "types the keys of a test");
    } else if (globals.Seat != nullptr && globals.Manager != nullptr) {
        // Request 0 is the manager's only one. The null holds the place of the new object's id,
        // which libwayland fills in. The keymap follows at once because the protocol makes a key
        // sent before it an error.
        keyboard = wl_proxy_marshal_flags(globals.Manager, 0, &KeyboardInterface, 1, 0,
                                          globals.Seat, nullptr);
        if (!SendKeymap(keyboard, keymap)) {
            std::fputs("virtual_keyboard: cannot hand over the keymap\n", stderr);
            return 1;
        }
    } else {
        std::fputs("virtual_keyboard: the compositor lets this program have no keyboard\n",
                   stderr);
        return 1;
    }
    wl_display_roundtrip(display);

    Typist typist(display, keyboard, fakeInput, keymap);
    int status = 0;
    // The first failing step ends the script, but the keyboard is still destroyed and the
    // connection closed below.
    for (int i = 2; i < argc; ++i) {
        if (!Run(typist, argv[i])) {
            std::fprintf(stderr, "virtual_keyboard: cannot type %s\n", argv[i]);
            status = 1;
            break;
        }
    }
    // The flag frees the local proxy along with the request. The fake input table has no destroy
    // request to send.
    if (!fakeInput)
        wl_proxy_marshal_flags(keyboard, DestroyRequest, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    // A connection error persists on the display, so this also reports one that arose during an
    // earlier roundtrip, whose result is not looked at.
    if (wl_display_roundtrip(display) < 0) {
        std::fputs("virtual_keyboard: the compositor closed the connection\n", stderr);
        status = 1;
    }
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return status;
}
