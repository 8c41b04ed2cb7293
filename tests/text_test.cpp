// Offsets into a client's text, as clients count them: GNOME Shell 43 in bytes,
// 48 in characters.
#include "text.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using kanakeys::fix::OffsetUnit;

// Each row gives a text, an offset and its unit, and expects a count of characters, or nullopt
// where the offset gives no single answer or the text is not UTF-8.
TEST(Text, ReadsOffsetsInTheClientsUnit)
{
    struct Case {
        const char* Name;
        const char* Text;
        unsigned int Offset;
        OffsetUnit Unit;
        std::optional<unsigned int> Characters;
    };
    // Each kana takes three bytes, so byte 15 of five is character 5 and byte 4 falls inside the
    // second. With the unit unknown, 15 can only be bytes and 4 only characters, but 3 could be
    // either, so it gives nullopt.
    const Case cases[] = {
        {"characters", "ありがとう", 5, OffsetUnit::Characters, 5},
        {"bytes", "ありがとう", 15, OffsetUnit::Bytes, 5},
        {"bytes, within", "あり3lt", 6, OffsetUnit::Bytes, 2},
        {"bytes, into a character", "ありがとう", 4, OffsetUnit::Bytes, std::nullopt},
        {"characters, past the end", "ありがとう", 15, OffsetUnit::Characters, std::nullopt},
        {"bytes, past the end", "abc", 4, OffsetUnit::Bytes, std::nullopt},
        {"empty", "", 0, OffsetUnit::Unknown, 0},
        {"unknown, ASCII", "see the log, 3lt@s4", 19, OffsetUnit::Unknown, 19},
        {"unknown, the start", "ありがとう", 0, OffsetUnit::Unknown, 0},
        {"unknown, past the characters", "ありがとう", 15, OffsetUnit::Unknown, 5},
        {"unknown, into a character", "ありがとう", 4, OffsetUnit::Unknown, 4},
        {"unknown, either", "ありがとう", 3, OffsetUnit::Unknown, std::nullopt},
        {"no UTF-8", "\xff", 0, OffsetUnit::Characters, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kanakeys::fix::OffsetInCharacters(c.Text, c.Offset, c.Unit), c.Characters)
            << c.Name;
}

}  // namespace
