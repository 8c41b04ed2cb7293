#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <utf8.h>

#include "detect_key_spans.h"

namespace {

using kana::KeySpan;

TEST(DetectKeySpans, MainDecisions)
{
    struct Case {
        std::u16string_view text;
        std::vector<KeySpan> spans;
    };
    const Case cases[] = {
        {u"see the log, 3lt@s4", {{13, 19, false}}},
        {u"see the log", {}},
        {u"3lt@s4 see the log", {{0, 6, false}}},
        {u"see the log. 3lt@s4>", {{13, 20, false}}},
        {u"hello 3LT@S4 world", {{6, 12, true}}},
        {u"3LT@S4", {{0, 6, true}}},
        {u"tdjf;nt4", {{0, 8, false}}},
        // Caps Lock pressed between two words of keys, either way.
        {u"3lt@s4 3LT@S4", {{0, 6, false}, {7, 13, true}}},
        {u"see 3LT@S4 tdjf;nt4 see", {{4, 10, true}, {11, 19, false}}},
        // English words, each of them also a valid key string.
        {u"the quick brown fox jumps over the lazy dog", {}},
        {u"FOR EXAMPLE, THE FILE IS READ ONCE", {}},
        {u"a I OK ok", {}},
        // Already Japanese, or half of it.
        {u"ありがとうございます。", {}},
        {u"ありがとう、3lt@s4", {{6, 12, false}}},
        {u"https://example.com/index.html?q=1&lang=ja", {}},
        {u"/usr/share/doc/README.Debian", {}},
        {u"C:\\Users\\me\\Documents", {}},
        {u"2024-06-01 12:30:45 +0900", {}},
        {u"for (int i = 0; i < n; ++i) {", {}},
        {u"git commit -m \"fix the build\"", {}},
        {u"sha256: 9f86d081884c7d659a2feaa0c55ad015", {}},
        {u"x86_64 e.g. i18n", {}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8::utf16to8(c.text));
        EXPECT_EQ(kana::DetectKeySpans(c.text), c.spans);
    }
}

TEST(ConvertKeySpans, ConvertsTheSpansAndLeavesTheRest)
{
    EXPECT_EQ(kana::ConvertKeySpans(u"see the log, 3lt@s4"), u"see the log, ありがとう");
    EXPECT_EQ(kana::ConvertKeySpans(u"hello 3LT@S4 world\t😀"), u"hello ありがとう world\t😀");
    EXPECT_EQ(kana::ConvertKeySpans(u"\\ ¥ see the log", 1), u"\\ ¥ see the log");
}

// The stream judges UTF-8 bytes; it must find the spans the core finds in UTF-16.
TEST(KeySpanDetector, ReadsUtf8AsUtf16)
{
    // A long line of words of every kind, where the detector's blocks end at other
    // words in the bytes than in the units.
    std::u16string longLine;
    std::mt19937 random(20261218);
    const std::u16string_view words[] = {u"ありがとう、", u"3lt@s4 ", u"see the log ", u"3LT@S4 ", u"漢字 ",
                                         u"tdjf;nt4", u"hello ", u"world😀 ", u"byiaf "};
    while (longLine.size() < 6000)
        longLine += words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(random)];
    const std::u16string_view lines[] = {
        u"ありがとう、3lt@s4 see the log",
        u"漢字 hello 3LT@S4 world 😀 byiaf 3lt@s4",
        u"see the log, 3lt@s4\r",
        longLine,
    };
    kana::KeySpanDetector detector;
    for (const std::u16string_view line : lines) {
        const std::string bytes = utf8::utf16to8(line);
        std::vector<std::u16string> fromUnits;
        for (const KeySpan& span : kana::DetectKeySpans(line))
            fromUnits.emplace_back(line.substr(span.Begin, span.End - span.Begin));
        std::vector<std::u16string> fromBytes;
        for (const KeySpan& span : detector.Detect(std::string_view(bytes)))
            fromBytes.push_back(utf8::utf8to16(bytes.substr(span.Begin, span.End - span.Begin)));
        EXPECT_FALSE(fromUnits.empty());
        EXPECT_EQ(fromBytes, fromUnits) << bytes;
    }
}

// A unit that is not printable ASCII ends every span and starts the line afresh,
// so a long line of pieces joined by one finds each piece's own spans: wherever the
// detector's blocks end, in units and in bytes.
TEST(KeySpanDetector, ALongLineFindsTheSpansOfItsPieces)
{
    std::mt19937 random(20261218);
    const std::string_view words[] = {"3lt@s4", "see", "the", "log,", "3LT@S4", "tdjf;nt4", "hello", "world", "byiaf"};
    auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
    std::u16string units;
    std::string bytes;
    std::vector<KeySpan> unitSpans;
    std::vector<KeySpan> byteSpans;
    kana::KeySpanDetector detector;
    while (units.size() < 8000) {
        std::string piece;
        for (std::size_t n = 1 + pick(10); n > 0; --n)
            piece += std::string(words[pick(std::size(words))]) + (n > 1 ? " " : "");
        for (const KeySpan& span : detector.Detect(std::string_view(piece))) {
            unitSpans.push_back({span.Begin + units.size(), span.End + units.size(), span.CapsLock});
            byteSpans.push_back({span.Begin + bytes.size(), span.End + bytes.size(), span.CapsLock});
        }
        units += utf8::utf8to16(piece) + u"、";
        bytes += piece + "、";
    }
    EXPECT_GT(unitSpans.size(), 100u);
    EXPECT_EQ(kana::DetectKeySpans(units), unitSpans);
    EXPECT_EQ(detector.Detect(std::string_view(bytes)), byteSpans);

    // A span that ends the text where a block of the search ends too: the same as
    // with a character after it that ends every span.
    std::u16string whole;
    while (whole.size() < 2048 - 7)
        whole += u"see the log, ";
    whole.resize(2048 - 7);
    whole += u" 3lt@s4";
    const std::vector<KeySpan> spans = kana::DetectKeySpans(whole);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.back().End, whole.size());
    EXPECT_EQ(spans, kana::DetectKeySpans(whole + u"、"));
}

TEST(KanaTypingWatch, FiresOnlyWhereTheEndReadsAsKanaTypingBeyondDoubt)
{
    struct Case {
        std::u16string_view text;
        bool fires;
    };
    // Longer than the watch reads: only the end counts, whatever came first.
    const std::u16string longEnglish =
        u"the check reads only the last keys of a long run of English typed before, ";
    const std::u16string afterLong = longEnglish + u"3lt@s4";
    const Case cases[] = {
        {u"3lt@s4", true},
        {u"3LT@S4", true},
        {u"see the log, 3lt@s4", true},
        {afterLong, true},
        {longEnglish, false},
        {u"3lt", false},      // too few keys
        {u"3lt@s4 ", false},  // a space ends it: the next key begins anew
        {u"git status --short", false},
        {u"https://example.com/a?b=1", false},
        {u"1234 5678", false},
        {u"", false},
    };
    kana::KanaTypingWatch watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8::utf16to8(c.text));
        EXPECT_EQ(watch.EndsAsKeys(c.text), c.fires);
    }
}

}  // namespace
