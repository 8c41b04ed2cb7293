/*
 * Cuts and measures the text a client reports, whose positions count characters while the strings
 * hold UTF-8 bytes. ByteOf turns a position into a byte index for AroundCursor and SelectedText,
 * and CharacterCount goes the other way for OffsetInCharacters. Both walk the bytes unchecked, so
 * text from a client has to pass is_valid first. No state is kept between calls.
 */
#include "text.h"

#include <algorithm>
#include <iterator>

#include <utf8.h>

namespace kanakeys::fix {

namespace {

// Where the characterth character of valid UTF-8 text starts, or its end.
std::size_t ByteOf(std::string_view text, unsigned int character)
{
    // A position past the end stops at the end, so the result is fit for substr: in "aあb", 2 gives
    // byte 4 and 9 gives 5.
    auto at = text.begin();
    for (unsigned int i = 0; i < character && at != text.end(); ++i)
        utf8::unchecked::next(at);
    return static_cast<std::size_t>(at - text.begin());
}

}  // namespace

std::string ToUtf8(std::u16string_view text)
{
    // The checked conversion throws on an unpaired surrogate.
    std::string bytes;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

std::optional<unsigned int> OffsetInCharacters(std::string_view text, unsigned int offset,
                                               OffsetUnit unit)
{
    if (!utf8::is_valid(text.begin(), text.end()))
        return std::nullopt;
    std::optional<unsigned int> characters;
    if (offset <= CharacterCount(text))
        characters = offset;
    std::optional<unsigned int> bytes;
    // A character's later bytes are 10xxxxxx.
    if (offset <= text.size()
        && (offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80))
        bytes = static_cast<unsigned int>(CharacterCount(text.substr(0, offset)));
    switch (unit) {
    case OffsetUnit::Characters:
        return characters;
    case OffsetUnit::Bytes:
        return bytes;
    case OffsetUnit::Unknown:
        break;
    }
    // Three characters into "あいう" is its end, three bytes only the first character's, so an offset
    // of 3 gives nothing. In "aあb", 4 can only be bytes and gives 2.
    if (characters && bytes && *characters != *bytes)
        return std::nullopt;
    return characters ? characters : bytes;
}

std::size_t CharacterCount(std::string_view text)
{
    return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
}

std::optional<std::pair<std::string_view, std::string_view>> AroundCursor(
    const SurroundingText& surrounding)
{
    const std::string_view text = surrounding.Text;
    if (!surrounding.Valid || surrounding.Anchor != surrounding.Cursor
        || !utf8::is_valid(text.begin(), text.end()))
        return std::nullopt;
    const std::size_t at = ByteOf(text, surrounding.Cursor);
    return std::pair{text.substr(0, at), text.substr(at)};
}

bool TextBeforeCursorEndsWith(const SurroundingText& surrounding, std::string_view expected)
{
    const auto around = AroundCursor(surrounding);
    return around && around->first.ends_with(expected);
}

SurroundingText WithPlainSpaces(SurroundingText surrounding)
{
    // Its first byte in UTF-8 is a lead byte, so a match cannot begin inside another character.
    constexpr std::string_view NoBreakSpace = "\u00A0";
    const std::string& text = surrounding.Text;
    // Copied over, not replaced in place: GCC 12 warns of an overlap that cannot
    // be when a replacement shortens the string.
    std::string plain;
    std::size_t from = 0;
    for (std::size_t at = text.find(NoBreakSpace); at != std::string::npos; at = text.find(NoBreakSpace, from)) {
        plain.append(text, from, at - from);
        plain += ' ';
        from = at + NoBreakSpace.size();
    }
    // Each match moves this past its own bytes, so zero means there was none.
    if (from == 0)
        return surrounding;
    // The tail is read through a reference to surrounding.Text, so it must be copied before the
    // assignment below.
    plain.append(text, from);
    surrounding.Text = std::move(plain);
    return surrounding;
}

std::optional<std::string> SelectedText(const SurroundingText& surrounding)
{
    const std::string_view text = surrounding.Text;
    if (!utf8::is_valid(text.begin(), text.end()))
        return std::nullopt;
    // The cursor may stand at either end of the selection; where both ends meet, the result is an
    // empty string rather than none.
    const std::size_t from = ByteOf(text, std::min(surrounding.Cursor, surrounding.Anchor));
    const std::size_t to = ByteOf(text, std::max(surrounding.Cursor, surrounding.Anchor));
    return std::string(text.substr(from, to - from));
}

}  // namespace kanakeys::fix
