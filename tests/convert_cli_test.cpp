// The filter as its users run it: the real binary, on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>

#include "convert_utf8.h"
#include "detect_key_spans.h"
#include "key_stream.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF as they are. A file that cannot be opened reads as an empty string,
// so callers that need a fixture check for that.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct FilterRun {
    // Stays -1 where the command did not exit normally, a value that no test expects.
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the filter with args (given to the shell as they are) on input.
FilterRun RunFilter(const std::string& args, const std::string& input,
              const std::string& stdoutTo = "")
{
    // ctest runs the tests side by side, each in a folder of its own.
    const fs::path dir = fs::path(::testing::TempDir()) / "kanakeys-convert-test"
                         / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(dir / "in", std::ios::binary) << input;
    // With stdoutTo the output goes to that path and is not read back, so Out stays empty.
    const std::string out = stdoutTo.empty() ? (dir / "out").string() : stdoutTo;
    // Nothing is quoted here: the tests put shell quotes into args themselves, and the paths must
    // contain no spaces.
    const std::string command = std::string(KANAKEYS_CONVERT) + " " + args + " <" + (dir / "in").string()
                                + " >" + out + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    FilterRun run;
    // std::system gives a wait status, not the exit code; an exit with 65 is found only through
    // WEXITSTATUS.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = stdoutTo.empty() ? ReadFile(dir / "out") : "";
    run.Err = ReadFile(dir / "err");
    return run;
}

TEST(KanakeysConvert, ConvertsArgumentsAndStandardInput)
{
    struct Case {
        const char* name;
        std::string args;
        std::string input;
        std::string expected;
    };
    // In 3lt@s4 six keys give five kana, because @ joins the t before it: か and ゛ become が. An
    // argument of '' still writes its empty line. Under -c the letter case turns round: E is the
    // plain key い and e the shifted ぃ.
    const Case cases[] = {
        {"one line per argument", "3lt@s4 byiaf '' '\\'", "", "ありがとう\nこんにちは\n\nー\n"},
        {"CRLF and no final newline", "", "vot@u\r\nf[y\n\r\nq@", "ひらがな\r\nぱん\n\r\nだ"},
        {"empty input", "", "", ""},
        {"caps lock", "-c", "T@ Ee\n", "が\u3000いぃ\n"},
        {"backslash ro", "--backslash-ro", "-\\\n", "ほろ\n"},
        {"both, long names", "--caps-lock -r", "3LT@S4\\", "ありがとうろ"},
        {"not keys byte for byte", "", "かな\t😀@ ｑ\x01\n", "かな\t😀゛\u3000ｑ\x01\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterRun run = RunFilter(c.args, c.input);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, c.expected);
        EXPECT_EQ(run.Err, "");
    }
}

TEST(KanakeysConvert, AgreesWithTheCoreOnMixedText)
{
    const std::string mixed = ReadFile(fs::path(KANAKEYS_FIXTURES) / "mixed.txt");
    // An unread fixture would be empty, and the comparisons below would then pass on nothing.
    ASSERT_FALSE(mixed.empty());
    // Covers the four combinations of the two switches, each beside the options that the core
    // needs for the same result.
    for (const auto& [args, options] : std::vector<std::pair<std::string, kana::ConversionOptions>>{
             {"", {false, 0}}, {"-c", {true, 0}}, {"-r", {false, 1}}, {"-c -r", {true, 1}}}) {
        SCOPED_TRACE(args);
        const FilterRun run = RunFilter(args, mixed);
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, ConvertUtf8AsAWhole(mixed, options));
    }
}

TEST(KanakeysConvert, StopsAtInvalidUtf8AfterTheLinesBeforeIt)
{
    const FilterRun run = RunFilter("", "3lt@s4\r\nbyiaf\nvo\xE3\x81t@u\nf[y\n");
    EXPECT_EQ(run.Status, 65);
    EXPECT_EQ(run.Out, "ありがとう\r\nこんにちは\n");
    EXPECT_EQ(run.Err, "kanakeys-convert: <stdin>:3: invalid UTF-8 at byte 3\n");

    // Here the four-byte character is cut off by the end of the input, so the error can be known
    // only once the input ends.
    const FilterRun truncated = RunFilter("", "byiaf\n\xF0\x9F\x98");
    EXPECT_EQ(truncated.Status, 65);
    EXPECT_EQ(truncated.Out, "こんにちは\n");
    EXPECT_EQ(truncated.Err, "kanakeys-convert: <stdin>:2: invalid UTF-8 at byte 1\n");

    const FilterRun argument = RunFilter("byiaf \"$(printf 'a\\377b')\"", "");
    EXPECT_EQ(argument.Status, 65);
    EXPECT_EQ(argument.Out, "こんにちは\n");
    EXPECT_EQ(argument.Err, "kanakeys-convert: <argument 2>:1: invalid UTF-8 at byte 2\n");
}

TEST(KanakeysConvert, ReportsUsageAndWriteErrors)
{
    const FilterRun unknown = RunFilter("--bogus", "");
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_NE(unknown.Err.find("使い方: kanakeys-convert"), std::string::npos) << unknown.Err;
    EXPECT_EQ(unknown.Out, "");

    const FilterRun help = RunFilter("--help", "");
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("--backslash-ro"), std::string::npos);

    // Writing to /dev/full fails as on a full disk, which makes the filter report a write error
    // though its input is good.
    const FilterRun full = RunFilter("", "byiaf\n", "/dev/full");
    EXPECT_EQ(full.Status, 1);
    EXPECT_NE(full.Err.find("kanakeys-convert: write error"), std::string::npos) << full.Err;
}

TEST(KanakeysConvert, AutoConvertsOnlyWhatWasTypedByKana)
{
    struct Case {
        const char* name;
        std::string args;
        std::string input;
        std::string expected;
        int status;
    };
    const Case cases[] = {
        {"the example", "--auto", "see the log, 3lt@s4\nsee the log\n", "see the log, ありがとう\nsee the log\n", 0},
        {"arguments", "-a 'see the log, 3lt@s4' 'see the log'", "", "see the log, ありがとう\nsee the log\n", 0},
        {"caps lock per span, CRLF, no final newline", "-a",
         "hello 3LT@S4 world\r\n/usr/share/doc 3lt@s4", "hello ありがとう world\r\n/usr/share/doc ありがとう", 0},
        {"backslash ro", "-a -r", "see o\\/y\n", "see らろめん\n", 0},
        {"invalid UTF-8 after a line", "-a", "see the log, 3lt@s4\nsee \xff\n", "see the log, ありがとう\n", 65},
        {"invalid UTF-8 a few lines in", "-a", "3lt@s4\nsee the log\nok 3lt@s4 \xff x\nmore\n",
         "ありがとう\nsee the log\n", 65},
        {"caps lock is found, not given", "-a -c", "3lt@s4\n", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterRun run = RunFilter(c.args, c.input);
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_EQ(run.Out, c.expected);
        EXPECT_EQ(run.Err.empty(), c.status == 0) << run.Err;
    }
    EXPECT_EQ(RunFilter("-a", "ok\nsee \xff\n").Err, "kanakeys-convert: <stdin>:2: invalid UTF-8 at byte 5\n");
    EXPECT_EQ(RunFilter("-a", "3lt@s4\nsee the log\nok 3lt@s4 \xff x\n").Err,
              "kanakeys-convert: <stdin>:3: invalid UTF-8 at byte 11\n");
}

// The stream in pieces of any size, long lines cut, writes what the core writes
// line by line.
TEST(KeySpanStreamConverter, PiecesOfAnySizeConvertAsTheCore)
{
    std::string text = ReadFile(fs::path(KANAKEYS_FIXTURES) / "mixed.txt");
    text += "see the log, 3lt@s4\r\nhello 3LT@S4 world\nありがとう、3lt@s4\n";
    std::string expected;
    for (std::size_t at = 0; at < text.size();) {
        // A last line with no newline makes find give npos, which min brings down to the last
        // index. For "ab\ncd" the ends are 3 and then 5, so each line keeps its newline.
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string line = text.substr(at, end - at);
        expected += utf8::utf16to8(kana::ConvertKeySpans(utf8::utf8to16(line)));
        at = end;
    }
    // Sizes 1 and 2 cut the three-byte kana apart, so the converter has to keep unfinished
    // characters between calls.
    for (const std::size_t pieceSize : {1, 2, 3, 7, 64, 100000}) {
        kana::KeySpanStreamConverter converter(0);
        std::string output;
        for (std::size_t at = 0; at < text.size(); at += pieceSize) {
            ASSERT_FALSE(converter.Feed(std::string_view(text).substr(at, pieceSize)));
            // Ready must be read before ReleaseReady, which drops what has been handed over; the
            // other order would lose output.
            output += converter.Ready();
            converter.ReleaseReady();
        }
        ASSERT_FALSE(converter.Finish());
        output += converter.Ready();
        EXPECT_EQ(output, expected) << pieceSize;
    }

    // A line too long to hold is judged a piece at a time, cut after a space.
    std::string longLine;
    // Each round adds 20 bytes, so the line ends just past the limit and holds no newline.
    while (longLine.size() <= kana::KeySpanStreamConverter::LineHoldLimit)
        longLine += "see the log, 3lt@s4 ";
    kana::KeySpanStreamConverter converter(0);
    ASSERT_FALSE(converter.Feed(longLine));
    // Output before Finish shows that the line was not held back to its end.
    const std::size_t handedOver = converter.Ready().size();
    EXPECT_GT(handedOver, 0u);
    ASSERT_FALSE(converter.Finish());
    std::string expectedLong;
    for (std::size_t n = longLine.size() / 20; n > 0; --n)
        expectedLong += "see the log, ありがとう ";
    // Nothing was released above, so Ready still holds the earlier part together with the rest,
    // and the whole can be compared.
    EXPECT_EQ(converter.Ready(), expectedLong);
}

// Many lines at once are judged on several threads, each a run of lines: the
// output and a fault's line are those of one thread, and no line after a fault goes
// out, whichever run it is in.
TEST(KeySpanStreamConverter, ManyLinesOnThreadsAsOnOne)
{
    const std::string mixed = ReadFile(fs::path(KANAKEYS_FIXTURES) / "mixed.txt");
    std::string text;
    while (text.size() < 300000)
        text += mixed;
    const auto run = [](const std::string& input, unsigned threads) {
        kana::KeySpanStreamConverter converter(0, threads);
        std::string output;
        std::optional<kana::InvalidUtf8> fault;
        for (std::size_t at = 0; at < input.size() && !fault; at += 100000) {
            fault = converter.Feed(std::string_view(input).substr(at, 100000));
            output += converter.Ready();
            converter.ReleaseReady();
        }
        if (!fault)
            fault = converter.Finish();
        output += converter.Ready();
        return std::pair(output, fault);
    };
    // The fault at the start, in the first and the last run of a piece, and at the end.
    for (const std::size_t faultAt : {std::string::npos, std::size_t{0}, std::size_t{5000}, std::size_t{20000},
                                      std::size_t{99990}, std::size_t{250000}, text.size() - 1}) {
        std::string input = text;
        if (faultAt != std::string::npos)
            input[faultAt] = '\xff';
        const auto [alone, aloneFault] = run(input, 1);
        const auto [together, togetherFault] = run(input, 4);
        EXPECT_EQ(together, alone) << faultAt;
        ASSERT_EQ(togetherFault.has_value(), faultAt != std::string::npos) << faultAt;
        if (togetherFault) {
            EXPECT_EQ(togetherFault->Line, aloneFault->Line) << faultAt;
            EXPECT_EQ(togetherFault->Byte, aloneFault->Byte) << faultAt;
            // Every line before the fault's, and none of it.
            const std::size_t lineStart = input.rfind('\n', faultAt == 0 ? 0 : faultAt - 1);
            EXPECT_EQ(std::count(together.begin(), together.end(), '\n'),
                      lineStart == std::string::npos || faultAt == 0 ? 0 : std::count(input.begin(), input.begin() + lineStart + 1, '\n'))
                << faultAt;
        }
    }
}

// Whatever pieces the input arrives in, the output is the same.
TEST(KeyStreamConverter, PiecesOfAnySizeConvertAsAWhole)
{
    const std::string mixed = ReadFile(fs::path(KANAKEYS_FIXTURES) / "mixed.txt");
    const std::string expected = ConvertUtf8AsAWhole(mixed, {});
    // Short pieces cut characters, CRLF pairs and keys with their sound marks at changing places,
    // as 1 to 9 bytes shift each cut along the text.
    for (std::size_t pieceSize = 1; pieceSize <= 9; ++pieceSize) {
        kana::KeyStreamConverter converter({});
        std::string output;
        for (std::size_t at = 0; at < mixed.size(); at += pieceSize) {
            ASSERT_FALSE(converter.Feed(std::string_view(mixed).substr(at, pieceSize)));
            output += converter.Ready();
            converter.ReleaseReady();
        }
        ASSERT_FALSE(converter.Finish());
        output += converter.Ready();
        EXPECT_EQ(output, expected) << pieceSize;
    }
}

TEST(KeyStreamConverter, HandsOverEachLineAsSoonAsItEnds)
{
    kana::KeyStreamConverter converter({});
    // Only the finished line is ready; byi waits inside the converter for the rest of its line.
    ASSERT_FALSE(converter.Feed("3lt@s4\nbyi"));
    EXPECT_EQ(converter.Ready(), "ありがとう\n");
    converter.ReleaseReady();
    // The held byi and this af make byiaf. The first line was released, so it must not appear
    // again.
    ASSERT_FALSE(converter.Feed("af\r\n"));
    EXPECT_EQ(converter.Ready(), "こんにちは\r\n");
}

}  // namespace
