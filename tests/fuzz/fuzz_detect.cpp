// Fuzzes the key span detector with random text, checking what every caller relies
// on: spans in order, apart, of printable ASCII with no space at either end, and the
// same spans from the text's UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <utf8.h>

#include "detect_key_spans.h"

namespace {

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

// A byte below 0xC0 is one unit, printable ASCII above 0x80 so that keys are common;
// a byte from 0xC0 up is followed by any BMP character that is no surrogate.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t byte = data[i++];
        if (byte < 0x80)
            text += static_cast<char16_t>(byte);
        else if (byte < 0xC0)
            text += static_cast<char16_t>(0x20 + byte % 95);
        else if (i + 2 <= size) {
            const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
            text += unit >= 0xD800 && unit < 0xE000 ? u'あ' : unit;
            i += 2;
        } else
            break;
    }

    const std::vector<kana::KeySpan> spans = kana::DetectKeySpans(text);
    std::size_t last = 0;
    for (const kana::KeySpan& span : spans) {
        Require(span.Begin >= last && span.Begin < span.End && span.End <= text.size());
        for (std::size_t i = span.Begin; i < span.End; ++i)
            Require(text[i] >= 0x20 && text[i] <= 0x7E);
        Require(text[span.Begin] != u' ' && text[span.End - 1] != u' ');
        last = span.End;
    }

    const std::string bytes = utf8::utf16to8(text);
    kana::KeySpanDetector detector;
    const std::vector<kana::KeySpan>& fromBytes = detector.Detect(std::string_view(bytes));
    Require(fromBytes.size() == spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const std::u16string_view units = std::u16string_view(text).substr(spans[k].Begin, spans[k].End - spans[k].Begin);
        Require(utf8::utf8to16(bytes.substr(fromBytes[k].Begin, fromBytes[k].End - fromBytes[k].Begin)) == units);
        Require(fromBytes[k].CapsLock == spans[k].CapsLock);
    }
    return 0;
}
