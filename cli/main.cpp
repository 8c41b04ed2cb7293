// kanakeys-convert: rebuilds the kana of text typed with the input method off,
// from its arguments or as a filter from standard input to standard output.
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "key_stream.h"

namespace {

constexpr const char* ProgramName = "kanakeys-convert";
constexpr int ExitInvalidInput = 65;  // EX_DATAERR
constexpr int ExitUsage = 2;
constexpr std::size_t ReadSize = 64 * 1024;
// --auto on more than one thread reads more at a time, to give each enough lines.
constexpr std::size_t AutoReadSize = 1024 * 1024;
// --auto judges the lines of a read on this many threads at most: past it, more gain
// little, since the output is written on one, and the machine is the user's.
constexpr int MostJudgingThreads = 4;

constexpr const char* Usage =
    "使い方: kanakeys-convert [-a|--auto] [-c|--caps-lock] [-r|--backslash-ro] [KEYS...]\n"
    "かな入力のつもりで英数のまま打った文字列を、かなに戻します。\n"
    "KEYS を指定すると一つずつ変換して一行ずつ出力し、指定しなければ標準入力を\n"
    "変換して標準出力に書きます (UTF-8)。\n"
    "\n"
    "  -a, --auto           かな入力のつもりで打った部分だけを行ごとに見つけて変換し、\n"
    "                       英語・コード・パス・URL・数字・日本語はそのまま残す。\n"
    "                       Caps Lock も部分ごとに判断する (-c とは併用できない)\n"
    "  -c, --caps-lock      Caps Lock がオンの状態で打った文字列として変換する\n"
    "  -r, --backslash-ro   \\ を「ろ」にする (指定しなければ「ー」)\n"
    "      --help           この説明を表示して終了する\n"
    "      --version        バージョンを表示して終了する\n"
    "\n"
    "終了コード: 0 成功、1 読み書きの失敗、2 使い方の誤り、65 UTF-8 でない入力\n";

// Output goes through write() and not through stdio, so whatever WriteAll has written is already
// out when the program exits here.
[[noreturn]] void FailWith(const std::string& message, int status)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
    std::exit(status);
}

void WriteAll(std::string_view bytes)
{
    // write() may take fewer bytes than it was given. If 4 of 10 are taken, the view moves on by 4
    // and the next round offers the other 6.
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal came before a byte was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            FailWith(std::string("write error: ") + std::strerror(errno), EXIT_FAILURE);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes what is ready; a fault in the input ends the program after that.
template <typename Converter>
void WriteReady(Converter& converter,
                const std::optional<kana::InvalidUtf8>& fault, const std::string& source)
{
    // The output comes before the fault check because FailWith does not return: the lines before
    // the fault would be lost. Callers pass the result of Feed or Finish as an argument, so that
    // call has run by the time Ready is asked.
    WriteAll(converter.Ready());
    converter.ReleaseReady();
    if (fault)
        FailWith(source + ":" + std::to_string(fault->Line) + ": invalid UTF-8 at byte "
                     + std::to_string(fault->Byte),
                 ExitInvalidInput);
}

// The threads --auto judges lines on: the processors this process may run on.
unsigned JudgingThreads()
{
    int processors = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = CPU_COUNT(&allowed);
    return static_cast<unsigned>(std::clamp(processors, 1, MostJudgingThreads));
}

template <typename MakeConverter>
void ConvertArguments(const std::vector<std::string_view>& keys, MakeConverter makeConverter)
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Each argument gets a fresh converter, so held input and the line count of one argument
        // do not carry over into the next.
        auto converter = makeConverter();
        const std::string source = "<argument " + std::to_string(i + 1) + ">";
        WriteReady(converter, converter.Feed(keys[i]), source);
        WriteReady(converter, converter.Finish(), source);
        // A fault has ended the program before this point, so the newline follows only an argument
        // that was converted to its end.
        WriteAll("\n");
    }
}

template <typename Converter>
void ConvertStandardInput(Converter&& converter, std::size_t readSize)
{
    std::vector<char> buffer(readSize);
    for (bool ended = false; !ended;) {
        // Waits for the first bytes only, then takes what else is there already, so
        // that a line is converted as soon as it arrives.
        std::size_t got = 0;
        while (got < buffer.size()) {
            if (got > 0) {
                pollfd input{STDIN_FILENO, POLLIN, 0};
                if (::poll(&input, 1, 0) <= 0)
                    break;
            }
            const ssize_t read = ::read(STDIN_FILENO, buffer.data() + got, buffer.size() - got);
            if (read < 0) {
                if (errno == EINTR)
                    continue;
                FailWith(std::string("<stdin>: read error: ") + std::strerror(errno), EXIT_FAILURE);
            }
            if (read == 0) {
                ended = true;
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        if (got > 0)
            WriteReady(converter, converter.Feed({buffer.data(), got}), "<stdin>");
    }
    WriteReady(converter, converter.Finish(), "<stdin>");
}

}  // namespace

int main(int argc, char* argv[])
{
    enum { HelpOption = 1000, VersionOption };
    static const option longOptions[] = {
        {"auto", no_argument, nullptr, 'a'},
        {"caps-lock", no_argument, nullptr, 'c'},
        {"backslash-ro", no_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, HelpOption},
        {"version", no_argument, nullptr, VersionOption},
        {nullptr, 0, nullptr, 0},
    };

    kana::ConversionOptions options;
    bool detect = false;
    for (int option; (option = getopt_long(argc, argv, "acr", longOptions, nullptr)) != -1;) {
        switch (option) {
        case 'a':
            detect = true;
            break;
        case 'c':
            options.CapsLock = true;
            break;
        case 'r':
            options.BackslashKana = 1;
            break;
        case HelpOption:
            WriteAll(Usage);
            return EXIT_SUCCESS;
        case VersionOption:
            WriteAll(std::string(ProgramName) + " " KANAKEYS_VERSION "\n");
            return EXIT_SUCCESS;
        default:
            std::fputs(Usage, stderr);
            return ExitUsage;
        }
    }

    // --auto finds Caps Lock span by span, so a Caps Lock for the whole text is a mistake.
    if (detect && options.CapsLock) {
        std::fprintf(stderr, "%s: -a (--auto) と -c (--caps-lock) は併用できません\n", ProgramName);
        std::fputs(Usage, stderr);
        return ExitUsage;
    }

    const std::vector<std::string_view> keys(argv + optind, argv + argc);
    const auto plain = [&] { return kana::KeyStreamConverter(options); };
    const unsigned threads = JudgingThreads();
    const auto detected = [&] { return kana::KeySpanStreamConverter(options.BackslashKana, threads); };
    if (keys.empty() && detect)
        ConvertStandardInput(detected(), threads > 1 ? AutoReadSize : ReadSize);
    else if (keys.empty())
        ConvertStandardInput(plain(), ReadSize);
    else if (detect)
        ConvertArguments(keys, detected);
    else
        ConvertArguments(keys, plain);
    return EXIT_SUCCESS;
}
