// Fuzzes the filter's streaming conversion with random bytes fed in pieces of
// random sizes, against converting the whole input at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <utf8.h>

#include "convert_utf8.h"
#include "fuzz_input.h"
#include "key_stream.h"

// The first byte holds the options and the second seeds the piece sizes; the rest
// is the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const kana::ConversionOptions options{(data[0] & 1) != 0, (data[0] >> 1) & 1};
    std::uint32_t seed = data[1] | 1u;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    kana::KeyStreamConverter converter(options);
    std::string output;
    std::optional<kana::InvalidUtf8> fault;
    for (std::size_t at = 0; at < input.size() && !fault;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 17, input.size() - at);
        fault = converter.Feed(input.substr(at, piece));
        at += piece;
        output += converter.Ready();
        converter.ReleaseReady();
    }
    if (!fault) {
        fault = converter.Finish();
        output += converter.Ready();
    }

    const auto invalid = utf8::find_invalid(input.begin(), input.end());
    if (invalid == input.end()) {
        fuzz::Require(!fault);
        fuzz::Require(output == ConvertUtf8AsAWhole(input, options));
        return 0;
    }
    // Reported at its line and byte, after every line before it and nothing more.
    fuzz::Require(fault.has_value());
    const std::string_view before = input.substr(0, static_cast<std::size_t>(invalid - input.begin()));
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    fuzz::Require(fault->Line == 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')));
    fuzz::Require(fault->Byte == before.size() - lineStart + 1);
    fuzz::Require(output == ConvertUtf8AsAWhole(before.substr(0, lineStart), options));
    return 0;
}
