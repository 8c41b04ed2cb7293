// The key span detector's quality on the sets scripts/quality.sh writes: ASCII lines
// that must stay as they are, kana sentences typed on the keys with Caps Lock off
// and on that must convert whole, and the two on one line in either order, joined
// by a space. A line counts only when the output is exactly the one expected.
//
// usage: detect_quality ASCII_LINES KANA_LINES [--show N] [--write-mixed FILE]
//        [--costs SWITCH,MARGIN]   (to tune on the dev split)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <utf8.h>

#include "convert_kana_keys.h"
#include "detect_key_spans.h"

namespace {

std::vector<std::u16string> ReadLines(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "detect_quality: cannot read " << path << '\n';
        std::exit(1);
    }
    std::vector<std::u16string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && utf8::is_valid(line.begin(), line.end()))
            lines.push_back(utf8::utf8to16(line));
    return lines;
}

struct Figure {
    const char* Name;
    std::size_t Right = 0;
    std::size_t Total = 0;
    std::size_t Shown = 0;

    void Count(kana::KeySpanDetector& detector, const std::u16string& input, const std::u16string& expected,
               std::size_t show)
    {
        std::u16string output;
        std::size_t at = 0;
        for (const kana::KeySpan& span : detector.Detect(input)) {
            output += input.substr(at, span.Begin - at);
            output += kana::ConvertKanaKeys(input.substr(span.Begin, span.End - span.Begin), {span.CapsLock, 0});
            at = span.End;
        }
        output += input.substr(at);
        ++Total;
        if (output == expected) {
            ++Right;
            return;
        }
        if (Shown++ < show)
            std::cerr << Name << " wrong\n  in:   " << utf8::utf16to8(input) << "\n  out:  "
                      << utf8::utf16to8(output) << "\n  want: " << utf8::utf16to8(expected) << '\n';
    }

    void Print() const
    {
        std::printf("%-40s %8.2f%%  (%zu of %zu)\n", Name, 100.0 * static_cast<double>(Right) / static_cast<double>(Total),
                    Right, Total);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::cerr << "usage: detect_quality ASCII_LINES KANA_LINES [--show N] [--write-mixed FILE]\n";
        return 2;
    }
    std::size_t show = 0;
    kana::KeySpanDetector::Costs costs;
    std::ofstream mixedOut;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--show")
            show = std::stoul(argv[i + 1]);
        else if (option == "--costs")
            std::sscanf(argv[i + 1], "%d,%d", &costs.SwitchCost, &costs.SpanMargin);
        else if (option == "--write-mixed")
            mixedOut.open(argv[i + 1]);
    }
    const std::vector<std::u16string> asciiLines = ReadLines(argv[1]);
    const std::vector<std::u16string> kanaLines = ReadLines(argv[2]);
    if (asciiLines.empty() || kanaLines.empty()) {
        std::cerr << "detect_quality: a set is empty\n";
        return 1;
    }

    kana::KeySpanDetector detector(costs);
    Figure ascii{"ASCII lines left exactly as they were"};
    Figure typed{"typed lines converted exactly"};
    Figure mixed{"mixed lines exactly right"};
    for (const std::u16string& line : asciiLines)
        ascii.Count(detector, line, line, show);

    std::size_t next = 0;
    for (std::size_t k = 0; k < kanaLines.size(); ++k) {
        for (const bool capsLock : {false, true}) {
            const kana::ConversionOptions options{capsLock, 0};
            const std::u16string keys = kana::TypeKanaKeys(kanaLines[k], options);
            const std::u16string converted = kana::ConvertKanaKeys(keys, options);
            typed.Count(detector, keys, converted, show);

            // Each sentence meets two ASCII lines, one before it and one after.
            const std::u16string& before = asciiLines[next++ % asciiLines.size()];
            const std::u16string& after = asciiLines[next++ % asciiLines.size()];
            const std::u16string lines[2][2] = {{before + u" " + keys, before + u" " + converted},
                                                {keys + u" " + after, converted + u" " + after}};
            for (const auto& [input, expected] : lines) {
                mixed.Count(detector, input, expected, show);
                if (mixedOut)
                    mixedOut << utf8::utf16to8(input) << '\n';
            }
        }
    }

    ascii.Print();
    typed.Print();
    mixed.Print();
    return 0;
}
