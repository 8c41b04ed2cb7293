#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kanakeys::fix {

// The client's text around the cursor as it last reported it, in UTF-8, with the
// cursor and the selection's other end counted in characters (a front-end whose
// clients count in bytes, as GNOME Shell 43 does, converts).
struct SurroundingText {
    bool Valid = false;    // the client has reported its text
    bool Capable = false;  // it says it reports its text
    std::string Text;
    unsigned int Cursor = 0;
    unsigned int Anchor = 0;
};

std::string ToUtf8(std::u16string_view text);

// How a client counts the cursor and the selection's other end in its text.
enum class OffsetUnit { Characters, Bytes, Unknown };
// An offset into UTF-8 text in characters, from one in that unit. None where the
// text is no UTF-8, where the offset falls within a character or past the end, or
// where, in an unknown unit, it could be either of two places.
std::optional<unsigned int> OffsetInCharacters(std::string_view text, unsigned int offset,
                                               OffsetUnit unit);
std::size_t CharacterCount(std::string_view text);

// The client's text before and after the cursor, where it has no selection. The
// text counts even while the client has dropped the capability: Firefox does so
// for a moment after each commit, though it goes on reporting its text.
std::optional<std::pair<std::string_view, std::string_view>> AroundCursor(
    const SurroundingText& surrounding);
// The views point into the text, which must outlive them.
void AroundCursor(SurroundingText&&) = delete;

// Whether the client's text just before the cursor is this text.
bool TextBeforeCursorEndsWith(const SurroundingText& surrounding, std::string_view expected);

// The text with each no-break space a plain one. An HTML editor (Thunderbird's,
// any contenteditable in Gecko) keeps a space that ends a line, or follows another,
// as U+00A0, so that the space the user typed may come back as one; the cursor, in
// characters, stays where it was.
SurroundingText WithPlainSpaces(SurroundingText surrounding);

// The text between the cursor and the selection's other end, where it is UTF-8.
std::optional<std::string> SelectedText(const SurroundingText& surrounding);

}  // namespace kanakeys::fix
