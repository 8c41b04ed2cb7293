#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <utf8.h>

#include "convert_kana_keys.h"

// What the filter must write for valid UTF-8 text: the text converted as a whole by
// the core, as the window converts it.
inline std::string ConvertUtf8AsAWhole(std::string_view text, const kana::ConversionOptions& options)
{
    std::u16string units;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(units));
    const std::u16string kana = kana::ConvertKanaKeys(kana::WidenKeyText(units), options);
    std::string converted;
    utf8::utf16to8(kana.begin(), kana.end(), std::back_inserter(converted));
    return converted;
}
