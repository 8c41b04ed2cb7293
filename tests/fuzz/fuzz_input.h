#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// What the fuzz targets share: a check that stops the run, and the reading of
// fuzz bytes as UTF-16 units.
namespace fuzz {

inline void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// A byte below 0x80 is one ASCII unit, and one below 0xC0 a printable ASCII unit,
// so that keys and marks meet often; a byte from 0xC0 up is followed by any unit
// in two bytes, low byte first. Without surrogates, those become あ.
inline std::u16string UnitsFromBytes(const std::uint8_t* data, std::size_t size,
                                     bool surrogates)
{
    std::u16string text;
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t byte = data[i++];
        if (byte < 0x80) {
            text += static_cast<char16_t>(byte);
        } else if (byte < 0xC0) {
            text += static_cast<char16_t>(0x20 + byte % 95);
        } else if (i + 2 <= size) {
            const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
            const bool surrogate = unit >= 0xD800 && unit < 0xE000;
            text += surrogate && !surrogates ? u'あ' : unit;
            i += 2;
        } else {
            break;
        }
    }
    return text;
}

}  // namespace fuzz
