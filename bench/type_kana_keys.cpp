// Types each line of kana on standard input as the keys that write it with Caps
// Lock off, for the scripts that build the detector's model and its test sets. A
// line with anything no key types, ASCII included, is written empty, so that lines
// stay in step.
#include <algorithm>
#include <iostream>
#include <string>

#include <utf8.h>

#include "convert_kana_keys.h"

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string keys;
        const bool hasAscii = std::any_of(line.begin(), line.end(),
                                          [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
        if (!hasAscii && utf8::is_valid(line.begin(), line.end())) {
            const std::u16string typed = kana::TypeKanaKeys(utf8::utf8to16(line), {});
            keys = utf8::utf16to8(typed);
            for (const char byte : keys)
                if (byte < 0x20 || byte > 0x7E) {
                    keys.clear();
                    break;
                }
        }
        std::cout << keys << '\n';
    }
    return std::cout ? 0 : 1;
}
