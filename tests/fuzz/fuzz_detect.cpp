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
#include "fuzz_input.h"

// The bytes are units, as fuzz::UnitsFromBytes reads them, with no surrogates so
// that the text has a UTF-8 form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = fuzz::UnitsFromBytes(data, size, false);

    const std::vector<kana::KeySpan> spans = kana::DetectKeySpans(text);
    std::size_t last = 0;
    for (const kana::KeySpan& span : spans) {
        fuzz::Require(span.Begin >= last && span.Begin < span.End && span.End <= text.size());
        for (std::size_t i = span.Begin; i < span.End; ++i)
            fuzz::Require(text[i] >= 0x20 && text[i] <= 0x7E);
        fuzz::Require(text[span.Begin] != u' ' && text[span.End - 1] != u' ');
        last = span.End;
    }

    const std::string bytes = utf8::utf16to8(text);
    kana::KeySpanDetector detector;
    const std::vector<kana::KeySpan>& fromBytes = detector.Detect(std::string_view(bytes));
    fuzz::Require(fromBytes.size() == spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const std::u16string_view units = std::u16string_view(text).substr(spans[k].Begin, spans[k].End - spans[k].Begin);
        fuzz::Require(utf8::utf8to16(bytes.substr(fromBytes[k].Begin, fromBytes[k].End - fromBytes[k].Begin)) == units);
        fuzz::Require(fromBytes[k].CapsLock == spans[k].CapsLock);
    }
    return 0;
}
