#include "plan.h"

#include <string_view>

#include <utf8.h>

#include "convert_kana_keys.h"
#include "keymap.h"
#include "text.h"

namespace kanakeys::fix {

namespace {

bool IsMarkKey(const RunKey& key)
{
    return key.Typed.Unit == kana::VoicingKey || key.Typed.Unit == kana::SemiVoicingKey;
}

}  // namespace

std::optional<Retyping> RetypingOf(std::span<const RunKey> keys, std::size_t lastSpan,
                                   const std::u16string& text, int backslashKana)
{
    std::size_t from = lastSpan;
    // A space would start the conversion.
    for (std::size_t i = from; i < keys.size(); ++i) {
        if (keys[i].Typed.Unit == u' ')
            from = i + 1;
    }
    if (keys.size() - from > ComposeLimit)
        from = keys.size() - ComposeLimit;
    // A mark belongs with the kana before it.
    while (from < keys.size() && IsMarkKey(keys[from]))
        ++from;
    if (from == keys.size())
        return std::nullopt;
    const std::vector<kana::TypedKey> typed = TypedKeysOf(keys.subspan(from));
    const std::u16string kanaText = kana::ConvertTypedKeys(typed, backslashKana);
    if (!text.ends_with(kanaText))
        return std::nullopt;
    Retyping retyping;
    retyping.Head = ToUtf8(std::u16string_view(text).substr(0, text.size() - kanaText.size()));
    retyping.Composition = ToUtf8(kana::KeyboardKana(typed, backslashKana));
    for (const RunKey& key : keys.subspan(from))
        retyping.Keys.push_back(key.Key);
    return retyping;
}

Plan PlanRun(std::span<const RunKey> run, int backslashKana)
{
    const std::vector<kana::TypedKey> typedKeys = TypedKeysOf(run);
    const kana::RunFix fix = kana::FixTypedRun(typedKeys, backslashKana);
    Plan plan;
    plan.Replaced = ToUtf8(kana::TypedText(std::span(typedKeys).subspan(fix.From)));
    plan.Text = ToUtf8(fix.Text);
    plan.Retype = RetypingOf(run.subspan(fix.From), fix.LastSpan - fix.From, fix.Text, backslashKana);
    plan.Keys = run.size() - fix.From;
    return plan;
}

std::optional<Plan> PlanSelection(const std::string& selected, xkb_keymap* keymap,
                                  bool backslashIsRo)
{
    const std::u16string keys = kana::WidenKeyText(utf8::utf8to16(selected));
    const bool capsLock = kana::ReadsAsTypedWithCapsLock(keys);
    const int backslashKana = backslashIsRo ? 1 : 0;
    kana::ConversionOptions options{.CapsLock = capsLock, .BackslashKana = backslashKana};
    const std::u16string kanaText = kana::ConvertKanaKeys(keys, options);
    Plan plan;
    plan.Text = ToUtf8(kanaText);
    if (plan.Text == selected)
        return std::nullopt;
    plan.Replaced = selected;
    if (const auto typed = KeysOf(keymap, keys, capsLock, backslashIsRo))
        plan.Retype = RetypingOf(*typed, 0, kanaText, backslashKana);
    return plan;
}

}  // namespace kanakeys::fix
