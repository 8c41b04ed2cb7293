// Types each line of standard input key by key through the check that fixes a run
// without the key, and prints for each line how many keys had been typed when the
// fix came, or 0 where it never did. With --verify a second column says whether
// what the line then ends as, the rest of its keys composed in the input method,
// is what the fix key at the line's end would have made of it (1) or not (0).
//
// usage: auto_probe [-c] [-r] [--verify] [--tune MARGIN,MIN_KEYS]   (to tune on the dev split)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <getopt.h>
#include <utf8.h>

#include "auto_fix.h"
#include "plan.h"
#include "run.h"

namespace {

using kanakeys::fix::RunKey;

constexpr const char* Usage = "usage: auto_probe [-c] [-r] [--verify] [--tune MARGIN,MIN_KEYS] < LINES\n";

// The line as it stands once the fix came after the first keys and the rest were
// composed on in the input method.
std::u16string AfterAutoFix(std::span<const RunKey> keys, std::size_t fixedAt, int backslashKana)
{
    const std::span<const RunKey> typed = keys.first(fixedAt);
    const kanakeys::fix::Plan plan = kanakeys::fix::PlanRun(typed, backslashKana);
    const std::vector<kana::TypedKey> all = kanakeys::fix::TypedKeysOf(keys);
    std::u16string line = kana::TypedText(std::span(all).first(fixedAt - plan.Keys));
    // Keys typed again into the input method compose on with the keys after them.
    const std::size_t composed = plan.Retype ? plan.Retype->Keys.size() : 0;
    const std::u16string text = utf8::utf8to16(plan.Retype ? plan.Retype->Head : plan.Text);
    line += text;
    line += kana::ConvertTypedKeys(std::span(all).subspan(fixedAt - composed), backslashKana);
    return line;
}

std::u16string FixedAtEnd(std::span<const RunKey> keys, int backslashKana)
{
    const kanakeys::fix::Plan plan = kanakeys::fix::PlanRun(keys, backslashKana);
    const std::vector<kana::TypedKey> all = kanakeys::fix::TypedKeysOf(keys);
    return kana::TypedText(std::span(all).first(keys.size() - plan.Keys)) + utf8::utf8to16(plan.Text);
}

}  // namespace

int main(int argc, char* argv[])
{
    enum { VerifyOption = 1000, TuneOption };
    static const option longOptions[] = {
        {"caps-lock", no_argument, nullptr, 'c'},
        {"backslash-ro", no_argument, nullptr, 'r'},
        {"verify", no_argument, nullptr, VerifyOption},
        {"tune", required_argument, nullptr, TuneOption},
        {nullptr, 0, nullptr, 0},
    };
    bool capsLock = false;
    int backslashKana = 0;
    bool verify = false;
    kana::KanaTypingWatch::Tuning tuning;
    for (int option; (option = getopt_long(argc, argv, "cr", longOptions, nullptr)) != -1;) {
        switch (option) {
        case 'c':
            capsLock = true;
            break;
        case 'r':
            backslashKana = 1;
            break;
        case VerifyOption:
            verify = true;
            break;
        case TuneOption:
            if (std::sscanf(optarg, "%d,%zu", &tuning.SpanMargin, &tuning.MinKeys) != 2) {
                std::fputs(Usage, stderr);
                return 2;
            }
            break;
        default:
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    if (optind != argc) {
        std::fputs(Usage, stderr);
        return 2;
    }

    std::ios::sync_with_stdio(false);
    kanakeys::fix::AutoFixCheck check(tuning);
    const kanakeys::fix::Key key{.CapsLock = capsLock};
    std::string line;
    while (std::getline(std::cin, line)) {
        kanakeys::fix::Run run;
        std::size_t fixedAt = 0;
        // What is not printable ASCII ends a run, as a click or another input method's
        // text would; the keys count from the line's start.
        std::size_t typed = 0;
        for (const char byte : line) {
            ++typed;
            if (byte < 0x20 || byte > 0x7E) {
                run.Clear();
                continue;
            }
            run.Add(key, static_cast<char16_t>(byte), std::nullopt);
            if (check.Due(run)) {
                fixedAt = typed;
                break;
            }
        }
        std::cout << fixedAt;
        if (verify) {
            const std::vector<RunKey> keys = run.Copy();
            bool same = fixedAt == 0;
            if (!same) {
                // The run typed on to the line's end.
                std::vector<RunKey> whole = keys;
                for (std::size_t i = fixedAt; i < line.size(); ++i)
                    whole.push_back({{static_cast<char16_t>(line[i]), capsLock}, key});
                same = AfterAutoFix(whole, keys.size(), backslashKana) == FixedAtEnd(whole, backslashKana);
            }
            std::cout << ' ' << same;
        }
        std::cout << '\n';
    }
    return std::cout ? 0 : 1;
}
