/*
 * Builds the key and kana strings for one conversion from the options; its views point at
 * program-lifetime constants, so the returned table can be copied freely.
 */
#include "kana_key_table.h"

#include <algorithm>

namespace kana {

namespace {

// The view borrows the array, so never pass a temporary.
template <std::size_t N>
constexpr std::u16string_view View(const std::array<char16_t, N>& units)
{
    return {units.data(), units.size()};
}

}  // namespace

KanaKeyTable SelectKanaKeyTable(const ConversionOptions& options)
{
    KanaKeyTable table;
    table.KeyString = options.CapsLock ? View(KeyStringCapsLockOn) : KeyStringCapsLockOff;
    std::copy(KanaFixed.begin(), KanaFixed.end(), table.KanaString.begin());
    // The copy leaves this last slot, the backslash key's, at zero.
    table.KanaString.back() = options.BackslashKana == 0 ? BackslashChoonpu : BackslashRo;
    table.VoicingKeys = options.CapsLock ? View(VoicingKeysCapsLockOn) : VoicingKeysCapsLockOff;
    // Case swapping keeps positions, so one kana string serves both states: q or Q, at index 3,
    // gives だ.
    table.VoicedKana = VoicedKana;
    table.SemiVoicingKeys =
        options.CapsLock ? View(SemiVoicingKeysCapsLockOn) : SemiVoicingKeysCapsLockOff;
    table.SemiVoicedKana = SemiVoicedKana;
    return table;
}

}  // namespace kana
