/*
 * Checks the kana conversion from several sides: fixed examples, a slow unit-by-unit path set
 * against the fast one, the tables themselves, and the way back from kana to keys. The later tests
 * cover keys that each carry their own Caps Lock state, and finding where in a run the kana begin.
 * The tables tie these together: a key's place in the key string picks its kana, and separate
 * lists say which keys take a mark. Each test stands alone, sharing only the constant list of
 * options.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "convert_kana_keys.h"
#include "kana_key_table.h"
#include "typed_keys.h"

namespace {

using kana::ConversionOptions;
using kana::ConvertKanaKeys;
using kana::KeyConverter;

// The first value is Caps Lock, the second the kana for the backslash, 0 for ー and 1 for ろ, so
// this is every pairing of the two.
constexpr ConversionOptions AllOptions[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};

TEST(ConvertKanaKeys, WorkedExamples)
{
    struct Case {
        std::u16string_view input;
        bool capsLock;
        // Any value but 0 is expected to mean ろ: the cases below give 7 the same result as 1.
        int backslashKana;
        std::u16string_view expected;
    };
    // A mark folds only into a key listed for it under the current Caps Lock state. In "3lt@s4"
    // the @ turns the か of t into が, so six keys give five kana. T without Caps Lock also writes か
    // but is not listed, so its mark stays apart. In "t@@" the first mark is used up and the
    // second has no key before it.
    const Case cases[] = {
        {u"byiaf", false, 0, u"こんにちは"},
        {u"3lt@s4", false, 0, u"ありがとう"},
        {u"vot@u", false, 0, u"ひらがな"},
        {u"f[y", false, 0, u"ぱん"},
        {u"q@a@", false, 0, u"だぢ"},
        {u"2@2[", false, 0, u"ぶぷ"},
        {u"v[", false, 0, u"ぴ"},
        {u"@", false, 0, u"\u309B"},
        {u"[", false, 0, u"\u309C"},
        {u"[[", false, 0, u"゜゜"},
        {u"4@", false, 0, u"う゛"},
        {u"t@@", false, 0, u"が゛"},
        {u"T@", false, 0, u"か゛"},
        {u"T@", true, 0, u"が"},
        {u"V[", true, 0, u"ぴ"},
        {u"C[", true, 0, u"そ゜"},
        {u"t`", false, 0, u"か゛"},
        {u"\"@", false, 0, u"ふ゛"},
        {u"Ee", false, 0, u"ぃい"},
        {u"Ee", true, 0, u"いぃ"},
        {u"zZ", false, 0, u"つっ"},
        {u"zZ", true, 0, u"っつ"},
        {u"\\", false, 0, u"ー"},
        {u"\\", false, 1, u"ろ"},
        {u"\\", true, 7, u"ろ"},
        {u"_\\", false, 1, u"ろろ"},
        {u"-\\", false, 0, u"ほー"},
        {u" ", false, 0, u"\u3000"},
        {u"", false, 0, u""},
        {u"", true, 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input.begin(), c.input.end()));
        EXPECT_EQ(ConvertKanaKeys(c.input, {c.capsLock, c.backslashKana}), c.expected);
    }
}

TEST(ConvertKanaKeys, UnitsOutsideTheTablesPassThrough)
{
    // Kana, a full-width letter, controls, DEL and a surrogate pair; a mark after
    // any of them stands alone.
    const std::u16string_view text = u"あ@ｑ\t[\r\n\U0001F600@\x7f\x01[漢";
    // One expectation serves all four options because no unit here depends on Caps Lock or on the
    // backslash setting.
    for (const ConversionOptions& options : AllOptions)
        EXPECT_EQ(ConvertKanaKeys(text, options), u"あ゛ｑ\t゜\r\n\U0001F600゛\x7f\x01゜漢");
}

// The conversion takes runs of plain keys eight at a time: it must agree with the
// converter fed one unit at a time wherever the marks, the units outside the tables
// and the ends of the text fall against those runs.
TEST(ConvertKanaKeys, AgreesWithTheConverterUnitByUnit)
{
    // The fixed seed makes a failure come up again on the next run.
    std::mt19937 random(20261217);
    // Both marks appear twice to be drawn more often. Picking by unit can also split the surrogate
    // pair, so lone halves are tried too.
    const std::u16string alphabet = u"3lt4s@[@[qwAZ\\_ \x7fあ\U0001F600";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> plain(0, 9);
    for (const ConversionOptions& options : AllOptions) {
        // Lengths from 0 to 199 leave every possible remainder after the groups of eight,
        // including texts too short for one group.
        for (std::size_t length = 0; length < 200; ++length) {
            std::u16string text(length, u'\0');
            // Mostly plain keys, so that whole runs of eight come up.
            for (char16_t& unit : text)
                unit = plain(random) < 8 ? static_cast<char16_t>(u'a' + plain(random)) : alphabet[pick(random)];
            // A new converter for each text, since it remembers the key before: a mark opening
            // this text must not fold into the end of the last one.
            KeyConverter converter(options);
            std::u16string expected;
            for (const char16_t unit : text) {
                const KeyConverter::Step step = converter.Next(unit);
                // A folding mark rewrites what its key already wrote: t appends か, then @ takes it
                // off and appends が.
                if (step.ReplacesLast)
                    expected.pop_back();
                expected += step.Unit;
            }
            SCOPED_TRACE(std::string(text.begin(), text.end()));
            // Stops at the first mismatch, as one fault in the fast path could otherwise fail
            // hundreds of texts.
            ASSERT_EQ(ConvertKanaKeys(text, options), expected);
        }
    }
}

TEST(ConvertKanaKeys, LeavesItsInputAlone)
{
    const std::u16string input = u"3lt@s4";
    ConvertKanaKeys(input, {});
    EXPECT_EQ(input, u"3lt@s4");
}

// Positions start at 1 so that 0 can mean absent; whoever indexes with the result must test for 0
// and subtract 1. A repeated unit gives its first place, and case and width both count.
TEST(KeyPosition, IsOneBasedExactAndZeroWhenAbsent)
{
    EXPECT_EQ(kana::KeyPosition(u'a', u"abc"), 1u);
    EXPECT_EQ(kana::KeyPosition(u'c', u"abcc"), 3u);
    EXPECT_EQ(kana::KeyPosition(u'A', u"abc"), 0u);
    EXPECT_EQ(kana::KeyPosition(u'ｑ', u"q"), 0u);
    EXPECT_EQ(kana::KeyPosition(u'a', u""), 0u);
}

TEST(KanaKeyTable, KeysAndMarksAreThePrintableAsciiEachOnce)
{
    for (const ConversionOptions& options : AllOptions) {
        const kana::KanaKeyTable table = kana::SelectKanaKeyTable(options);
        std::u16string keys(table.KeyString);
        keys += u"@[";
        // Comparing sorted strings catches a missing, doubled or foreign key at once: the keys and
        // two marks must be exactly the 95 units from space to tilde.
        std::sort(keys.begin(), keys.end());
        std::u16string printable;
        for (char16_t unit = 0x20; unit <= 0x7E; ++unit)
            printable += unit;
        EXPECT_EQ(keys, printable);
    }
}

// Relies on the order of Unicode, where か is U+304B and が U+304C, while は, ば and ぱ follow each
// other from U+306F.
TEST(KanaKeyTable, MarkedKanaAreTheirKeysKanaPlusOneOrTwo)
{
    for (const ConversionOptions& options : AllOptions) {
        const kana::KanaKeyTable table = kana::SelectKanaKeyTable(options);
        auto kanaOf = [&](char16_t key) {
            const std::size_t k = kana::KeyPosition(key, table.KeyString);
            // An absent key gives 0 instead of indexing before the start, so the comparison fails
            // cleanly.
            return k == 0 ? char16_t{0} : table.KanaString[k - 1];
        };
        // The sizes are asserted first because the loops index the marked kana by the position of
        // their keys.
        ASSERT_EQ(table.VoicingKeys.size(), 20u);
        ASSERT_EQ(table.SemiVoicingKeys.size(), 5u);
        for (std::size_t k = 0; k < table.VoicingKeys.size(); ++k)
            EXPECT_EQ(table.VoicedKana[k], kanaOf(table.VoicingKeys[k]) + 1) << k;
        for (std::size_t k = 0; k < table.SemiVoicingKeys.size(); ++k)
            EXPECT_EQ(table.SemiVoicedKana[k], kanaOf(table.SemiVoicingKeys[k]) + 2) << k;
    }
}

TEST(KanaKeyTable, CapsLockSwapsLetterCaseOnly)
{
    const auto off = kana::SelectKanaKeyTable({false, 0});
    const auto on = kana::SelectKanaKeyTable({true, 0});
    auto swappedCase = [](std::u16string_view a, std::u16string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Setting bit 0x20 lowers a letter, and leaves @ at 0x60 and [ at 0x7B, just outside a
            // to z, so neither passes for a letter.
            const bool letter = (a[i] | 0x20) >= u'a' && (a[i] | 0x20) <= u'z';
            if (b[i] != (letter ? char16_t(a[i] ^ 0x20) : a[i]))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(swappedCase(off.KeyString, on.KeyString));
    EXPECT_TRUE(swappedCase(off.VoicingKeys, on.VoicingKeys));
    EXPECT_TRUE(swappedCase(off.SemiVoicingKeys, on.SemiVoicingKeys));
    // Only the keys change places; the kana keep their order, so the same position gives the same
    // kana in both states.
    EXPECT_EQ(off.KanaString, on.KanaString);
}

TEST(TypeKanaKeys, TypesWhatConvertKanaKeysReadsBack)
{
    struct Case {
        std::u16string_view kana;
        ConversionOptions options;
        std::u16string_view keys;
    };
    // Katakana type as hiragana do, and what has no key stays as it is. With the backslash set to
    // ろ no key writes ー, so it comes through.
    const Case cases[] = {
        {u"ありがとう", {}, u"3lt@s4"},
        {u"アリガトウ", {}, u"3lt@s4"},
        {u"パッ、ぬ。", {}, u"f[Z<1>"},
        {u"ぃ", {true, 0}, u"e"},
        {u"ラーメン", {}, u"o\\/y"},
        {u"ろー", {false, 1}, u"_ー"},
        {u"ヴ漢a", {}, u"ヴ漢a"},
        {u"", {}, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kana::TypeKanaKeys(c.kana, c.options), c.keys);

    // Every kana a key writes types back to keys that write it again.
    for (const ConversionOptions& options : AllOptions) {
        const kana::KanaKeyTable table = kana::SelectKanaKeyTable(options);
        std::u16string written(table.KanaString.begin(), table.KanaString.end());
        written += table.VoicedKana;
        written += table.SemiVoicedKana;
        EXPECT_EQ(ConvertKanaKeys(kana::TypeKanaKeys(written, options), options), written);
    }
}

TEST(WidenKeyText, FoldsYenAndOverlineOnly)
{
    EXPECT_EQ(kana::WidenKeyText(u"¥‾\\~あ\U0001F600ー"), u"\\~\\~あ\U0001F600ー");
    EXPECT_EQ(ConvertKanaKeys(kana::WidenKeyText(u"-¥‾"), {}), u"ほーほ");
}


TEST(ConvertTypedKeys, EachKeyByTheStateItWasTypedIn)
{
    using kana::BackslashKey;
    using kana::TypedKey;
    struct Case {
        const char* name;
        std::vector<TypedKey> keys;
        int backslashKana;
        std::u16string_view expected;
    };
    // Whether a mark folds depends on the state its key was typed in, not the mark's own: T under
    // Caps Lock followed by @ without it gives が, and the reverse gives か゛.
    const Case cases[] = {
        {"Caps Lock changes mid-run",
         {{u'3'}, {u'l'}, {u'T', true}, {u'@', false}, {u'S', true}, {u'4'}}, 0, u"ありがとう"},
        {"a key that is no voicing key in its state", {{u'T'}, {u'@', true}}, 0, u"か゛"},
        {"E and e in both states", {{u'E'}, {u'e', true}, {u'e'}, {u'E', true}}, 0, u"ぃぃいい"},
        {"the ¥ key whatever the setting",
         {{u'-'}, {u'\\', true, BackslashKey::Yen}}, 1, u"ほー"},
        {"the ろ key whatever the setting", {{u'\\', false, BackslashKey::Ro}}, 0, u"ろ"},
        {"an unknown backslash follows the setting", {{u'\\'}, {u'\\', true}}, 1, u"ろろ"},
        {"what is no key comes through", {{u'あ'}, {u'@'}}, 0, u"あ\u309B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kana::ConvertTypedKeys(c.keys, c.backslashKana), c.expected);
    }
}

TEST(FixTypedRun, ConvertsFromTheFirstKeyMeantAsKana)
{
    // Leaves Caps Lock and the kind of backslash key at their defaults.
    const auto keys = [](std::u16string_view text) {
        std::vector<kana::TypedKey> typed;
        for (const char16_t unit : text)
            typed.push_back({unit});
        return typed;
    };
    struct Case {
        std::u16string_view typed;
        std::size_t from;
        std::u16string_view text;
        std::size_t lastSpan;
    };
    // Positions count typed keys: "see the log, " is 13 long, so the kana start at 13. When words
    // follow the kana, they stay in the text and the last span is at 16, the end of the run.
    const Case cases[] = {
        {u"see the log, 3lt@s4", 13, u"ありがとう", 13},
        {u"3lt@s4", 0, u"ありがとう", 0},
        {u"3lt@s4 thank you", 0, u"ありがとう thank you", 16},
        // Too short to tell, but the user asked for it.
        {u"t@", 0, u"が", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
        const kana::RunFix fix = kana::FixTypedRun(keys(c.typed), 0);
        EXPECT_EQ(fix.From, c.from);
        EXPECT_EQ(fix.Text, c.text);
        EXPECT_EQ(fix.LastSpan, c.lastSpan);
    }
}

TEST(KeyboardKana, TheShiftedKanaKeysGiveTheirOwnKana)
{
    struct Case {
        std::vector<kana::TypedKey> keys;
        std::u16string_view expected;
    };
    // Shifted keys take marks here, unlike the "\"@" example of the plain conversion. The bar
    // gives ー although the setting passed below is 1, for ろ.
    const Case cases[] = {
        {{{u'='}, {u'@'}}, u"ぼ"},
        {{{u'~'}, {u'['}}, u"ぺ"},
        {{{u'|'}}, u"ー"},
        {{{u'|'}, {u'\\', false, kana::BackslashKey::Ro}}, u"ーろ"},
        {{{u'T', true}, {u'@'}, {u's'}}, u"がと"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(kana::KeyboardKana(c.keys, 1), c.expected);
    }
}

}  // namespace
