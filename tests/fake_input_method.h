#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>

#include "client.h"
#include "typed_keys.h"

// A Japanese input method as the fix's fake clients have one: with kana typing it
// shows the kana of the keys; one that converts takes Space to convert, shown as
// 変(…), and commits that with the next key.
struct FakeInputMethod {
    bool On = false;
    bool Composes = false;
    bool Converts = false;
    std::string Composition;
    std::string Typed;  // the keys it took since its composition began
    bool Converted = false;

    // Takes a key; returns what it commits with it.
    std::optional<std::string> Type(char key)
    {
        if (Converts && key == ' ' && !Composition.empty()) {
            Composition = "変(" + Composition + ")";
            Converted = true;
            return std::nullopt;
        }
        std::optional<std::string> committed;
        if (Converted) {
            committed = std::exchange(Composition, "");
            Converted = false;
            Typed.clear();
        }
        Typed += key;
        if (Composes) {
            std::vector<kana::TypedKey> keys;
            for (const char typed : Typed)
                keys.push_back({static_cast<char16_t>(typed)});
            Composition = utf8::utf16to8(kana::KeyboardKana(keys, 0));
        }
        return committed;
    }

    // Drops the composition with no commit.
    void Clear()
    {
        Composition.clear();
        Typed.clear();
        Converted = false;
    }
};

// A fake client's side of the input method that the fix turns on and off.
class ClientWithInputMethod : public kanakeys::fix::Client {
public:
    FakeInputMethod Im;

    bool InputMethodIsOff() override { return !Im.On; }
    bool TurnInputMethodOn() override { return !std::exchange(Im.On, true); }
    void TurnInputMethodOff() override { Im.On = false; }
    bool ComposesKana() override { return Im.Composes; }
    std::string Composition() override { return Im.Composition; }
};
