#include "typed_keys.h"

#include <algorithm>
#include <vector>

#include "convert_kana_keys.h"
#include "detect_key_spans.h"
#include "kana_key_table.h"

namespace kana {

namespace {

// The key that, typed with Caps Lock off, gives what this key gave. Caps Lock only
// swaps the letters' case, so the whole run can then be converted in one state, and
// a mark still folds by the key before it. "_" is the ろ key's other character.
char16_t AsTypedWithCapsLockOff(const TypedKey& key, int backslashKana)
{
    if (key.Unit == u'\\') {
        const bool ro = key.Backslash == BackslashKey::Ro
            || (key.Backslash == BackslashKey::Unknown && backslashKana != 0);
        return ro ? u'_' : u'\\';
    }
    return key.CapsLock ? SwapLetterCase(key.Unit) : key.Unit;
}

}  // namespace

std::u16string ConvertTypedKeys(std::span<const TypedKey> keys, int backslashKana)
{
    std::u16string text;
    text.reserve(keys.size());
    for (const TypedKey& key : keys)
        text.push_back(AsTypedWithCapsLockOff(key, backslashKana));
    return ConvertKanaKeys(text, {.CapsLock = false, .BackslashKana = 0});
}

std::u16string TypedText(std::span<const TypedKey> keys)
{
    std::u16string text;
    text.reserve(keys.size());
    for (const TypedKey& key : keys)
        text.push_back(key.Unit);
    return text;
}

RunFix FixTypedRun(std::span<const TypedKey> keys, int backslashKana)
{
    const std::vector<KeySpan> spans = DetectKeySpans(TypedText(keys));
    if (spans.empty())
        return {0, ConvertTypedKeys(keys, backslashKana), 0};
    RunFix fix{spans.front().Begin, {}, keys.size()};
    if (spans.back().End == keys.size())
        fix.LastSpan = spans.back().Begin;
    std::size_t at = fix.From;
    for (const KeySpan& span : spans) {
        fix.Text += TypedText(keys.subspan(at, span.Begin - at));
        fix.Text += ConvertTypedKeys(keys.subspan(span.Begin, span.End - span.Begin), backslashKana);
        at = span.End;
    }
    fix.Text += TypedText(keys.subspan(at));
    return fix;
}

std::u16string KeyboardKana(std::span<const TypedKey> keys, int backslashKana)
{
    std::vector<TypedKey> unshifted(keys.begin(), keys.end());
    for (TypedKey& key : unshifted) {
        switch (key.Unit) {
        case u'=':
            key.Unit = u'-';
            break;
        case u'~':
            key.Unit = u'^';
            break;
        case u'|':
            key = {u'\\', false, BackslashKey::Yen};
            break;
        default:
            break;
        }
    }
    return ConvertTypedKeys(unshifted, backslashKana);
}

bool ReadsAsTypedWithCapsLock(std::u16string_view text)
{
    const std::vector<KeySpan> spans = DetectKeySpans(text);
    return !spans.empty()
        && std::all_of(spans.begin(), spans.end(), [](const KeySpan& span) { return span.CapsLock; });
}

}  // namespace kana
