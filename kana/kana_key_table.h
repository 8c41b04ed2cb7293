#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kana {

// What the user tells us about how the keys were typed.
struct ConversionOptions {
    bool CapsLock = false;  // Caps Lock was on: the letter keys gave the other case
    int BackslashKana = 0;  // 0: the backslash key is ー; anything else: ろ
};

// The keys of a Japanese keyboard with Caps Lock off, position by position with
// KanaFixed. "@" and "[" are absent: they are the voicing marks.
inline constexpr std::u16string_view KeyStringCapsLockOff =
    u"1234567890-^"
    u"!\"#$%&'()=~|"
    u"qwertyuiop"
    u"QWERTYUIOP"
    u"`{"
    u"asdfghjkl;:]"
    u"ASDFGHJKL+*}"
    u"zxcvbnm,./"
    u"ZXCVBNM<>?"
    u"_ \\";

// The kana of every key but the last; the backslash key's kana follows the options.
inline constexpr std::u16string_view KanaFixed =
    u"ぬふあうえおやゆよわほへ"
    u"ぬふぁぅぇぉゃゅょをほへ"
    u"たていすかんなにらせ"
    u"たてぃすかんなにらせ"
    u"\u309B「"
    u"ちとしはきくまのりれけむ"
    u"ちとしはきくまのりれけ」"
    u"つさそひこみもねるめ"
    u"っさそひこみも、。・"
    u"ろ\u3000";

inline constexpr char16_t BackslashChoonpu = u'\u30FC';  // ー
inline constexpr char16_t BackslashRo = u'ろ';

inline constexpr std::u16string_view VoicingKeysCapsLockOff = u"2-^qwrtpasdfgh:zxcvb";
inline constexpr std::u16string_view VoicedKana = u"ぶぼべだでずがぜぢどじばぎぐげづざぞびご";
inline constexpr std::u16string_view SemiVoicingKeysCapsLockOff = u"2-^fv";
inline constexpr std::u16string_view SemiVoicedKana = u"ぷぽぺぱぴ";

inline constexpr char16_t VoicingKey = u'@';
inline constexpr char16_t SemiVoicingKey = u'[';
inline constexpr char16_t VoicedSoundMark = u'\u309B';      // ゛
inline constexpr char16_t SemiVoicedSoundMark = u'\u309C';  // ゜

inline constexpr std::size_t KeyCount = KeyStringCapsLockOff.size();
static_assert(KanaFixed.size() + 1 == KeyCount);
static_assert(VoicingKeysCapsLockOff.size() == VoicedKana.size());
static_assert(SemiVoicingKeysCapsLockOff.size() == SemiVoicedKana.size());

// Caps Lock swaps the case of the letter keys and leaves every other key alone.
constexpr char16_t SwapLetterCase(char16_t unit)
{
    if (unit >= u'a' && unit <= u'z')
        return unit - u'a' + u'A';
    if (unit >= u'A' && unit <= u'Z')
        return unit - u'A' + u'a';
    return unit;
}

template <std::size_t N>
constexpr std::array<char16_t, N> SwapLetterCase(std::u16string_view keys)
{
    std::array<char16_t, N> swapped{};
    for (std::size_t i = 0; i < N; ++i)
        swapped[i] = SwapLetterCase(keys[i]);
    return swapped;
}

inline constexpr auto KeyStringCapsLockOn = SwapLetterCase<KeyCount>(KeyStringCapsLockOff);
inline constexpr auto VoicingKeysCapsLockOn =
    SwapLetterCase<VoicingKeysCapsLockOff.size()>(VoicingKeysCapsLockOff);
inline constexpr auto SemiVoicingKeysCapsLockOn =
    SwapLetterCase<SemiVoicingKeysCapsLockOff.size()>(SemiVoicingKeysCapsLockOff);

// The tables for one conversion. Position k of a key string pairs with position k
// of the kana string beside it.
struct KanaKeyTable {
    std::u16string_view KeyString;
    std::array<char16_t, KeyCount> KanaString{};
    std::u16string_view VoicingKeys;
    std::u16string_view VoicedKana;
    std::u16string_view SemiVoicingKeys;
    std::u16string_view SemiVoicedKana;
};

// Picks the key strings by Caps Lock and completes the kana string by the
// backslash choice. Made afresh for each conversion.
KanaKeyTable SelectKanaKeyTable(const ConversionOptions& options);

}  // namespace kana
