#include "key_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utf8.h>

#include "convert_kana_keys.h"

namespace kana {

namespace {

// Past this, a held-back tail with no place to cut cannot be UTF-8, and is
// converted so that the fault is reported.
constexpr std::size_t LongestUncuttable = 8;

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool IsMarkKey(unsigned char byte)
{
    return byte == VoicingKey || byte == SemiVoicingKey;
}

// A non-ASCII character takes no mark, even the two that widen to keys.
constexpr bool TakesMark(char16_t key)
{
    for (std::u16string_view keys : {VoicingKeysCapsLockOff, SemiVoicingKeysCapsLockOff})
        if (keys.find(key) != std::u16string_view::npos)
            return true;
    return false;
}
static_assert(!TakesMark(WidenKeyUnit(u'\u00A5')) && !TakesMark(WidenKeyUnit(u'\u203E')));

bool IsIndependentCut(unsigned char previous, unsigned char next)
{
    if (IsContinuationByte(next))
        return false;
    // A mark after a mark or after a non-ASCII character folds into nothing.
    return !IsMarkKey(next) || IsMarkKey(previous) || previous >= 0x80;
}

bool IsAscii8(const char* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

// How many line feeds text holds, sixteen bytes at a time: std::count widens each
// byte's count to 64 bits, which costs a tenth of the filter's time.
std::uint64_t CountLineFeeds(std::string_view text)
{
    std::uint64_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (text.size() - at >= 16) {
        // Up to 255 blocks summed in bytes, then added up across them.
        __m128i sums = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((text.size() - at) / 16, 255);
        for (std::size_t block = 0; block < blocks; ++block, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, lineFeed));
        }
        const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(total))
            + static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
    }
#endif
    for (; at < text.size(); ++at)
        count += text[at] == '\n' ? 1 : 0;
    return count;
}

// The first fault in text, skipping ASCII, which is always valid, without the
// library: utfcpp checks each byte on its own, and that alone costs more than the
// whole conversion. Its checks still judge everything that is not ASCII.
const char* FindInvalidUtf8(std::string_view text)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        if (end - at >= 8 && IsAscii8(at)) {
            at += 8;
            continue;
        }
        if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        // A valid sequence holds no ASCII byte, so the run up to the next one is
        // judged alone.
        const char* const runEnd =
            std::find_if(at, end, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
        const char* const invalid = utf8::find_invalid(at, runEnd);
        if (invalid != runEnd)
            return invalid;
        at = runEnd;
    }
    return end;
}

// Every unit a key writes is ASCII or lies in the kana block, three bytes in UTF-8.
constexpr bool InKanaBlock(std::u16string_view units)
{
    for (const char16_t unit : units)
        if (unit < 0x3000 || unit > 0x30FF)
            return false;
    return true;
}
static_assert(InKanaBlock(KanaFixed) && InKanaBlock(VoicedKana) && InKanaBlock(SemiVoicedKana));
static_assert(InKanaBlock({&BackslashChoonpu, 1}) && InKanaBlock({&BackslashRo, 1}));
static_assert(InKanaBlock({&VoicedSoundMark, 1}) && InKanaBlock({&SemiVoicedSoundMark, 1}));
constexpr std::size_t KanaBytes = 3;

// Writes an ASCII unit, or a kana with one four-byte store whose fourth byte the
// next write overwrites.
char* WriteKeyUnit(char16_t unit, char* out)
{
    if (unit < 0x80) {
        *out = static_cast<char>(unit);
        return out + 1;
    }
    const std::uint32_t bytes =
        0xE3u | (0x80u | ((unit >> 6) & 0x3Fu)) << 8 | (0x80u | (unit & 0x3Fu)) << 16;
    std::memcpy(out, &bytes, sizeof bytes);
    return out + KanaBytes;
}

// For each byte, its first entry in a KeyKanaTable, and the mask that picks its
// entry there by the key before it, which is 0 but for a mark. A mark's entries
// begin at a multiple of 128. Bytes from 0x80 on are never looked up; they are in
// the tables so that a byte needs no mask to look up.
constexpr std::array<std::uint16_t, 256> FirstEntry = [] {
    std::array<std::uint16_t, 256> entries{};
    for (std::uint16_t key = 0; key < entries.size(); ++key)
        entries[key] = key == VoicingKey ? 128 : key == SemiVoicingKey ? 256 : key & 0x7F;
    return entries;
}();
constexpr std::array<std::uint8_t, 256> KeyBeforeMask = [] {
    std::array<std::uint8_t, 256> masks{};
    masks[VoicingKey] = masks[SemiVoicingKey] = 0x7F;
    return masks;
}();

std::size_t MarkEntry(unsigned char key, unsigned char previous)
{
    return FirstEntry[key] | (previous & KeyBeforeMask[key]);
}

// An entry's fourth byte: how far the output moves on once it is written, and in
// the top half how many bytes before it it is written over.
constexpr unsigned EntryMoveShift = 24;
constexpr unsigned EntryBackShift = 28;

KeyKanaTable MakeKeyKanaTable(const ConversionOptions& options)
{
    KeyKanaTable table{};
    KeyConverter converter(options);
    auto write = [&](unsigned char previous, unsigned char key) {
        converter.After(previous);
        const KeyConverter::Step step = converter.Next(key);
        char bytes[sizeof table[0]] = {};
        const auto length = static_cast<std::uint32_t>(WriteKeyUnit(step.Unit, bytes) - bytes);
        std::uint32_t entry = 0;
        std::memcpy(&entry, bytes, KanaBytes);
        const std::uint32_t back = step.ReplacesLast ? KanaBytes : 0;
        entry |= (length - back) << EntryMoveShift | back << EntryBackShift;
        table[MarkEntry(key, previous)] = entry;
    };
    for (unsigned char key = 0; key < 0x80; ++key)
        if (!IsMarkKey(key))
            write(0, key);
    for (unsigned char previous = 0; previous < 0x80; ++previous) {
        write(previous, VoicingKey);
        write(previous, SemiVoicingKey);
    }
    return table;
}

// Writes what an ASCII unit writes after the one before it, from the table, with one
// four-byte store whose last byte the next write overwrites.
char* WriteKeyKana(const KeyKanaTable& table, unsigned char key, unsigned char previous, char* out)
{
    const std::uint32_t written = table[MarkEntry(key, previous)];
    const std::uint32_t back = written >> EntryBackShift;
    std::memcpy(out - back, &written, sizeof written);
    return out + (written >> EntryMoveShift & 0xF);
}

// Writes eight ASCII units, the one before them given, as WriteKeyKana would one by
// one. Their entries are found together, so that no unit waits on the lookups of
// the one before it to find its own.
char* WriteKeyKana8(const KeyKanaTable& table, const char* keys, unsigned char previous, char* out)
{
    std::array<std::uint16_t, 8> entries;
#if defined(__SSE2__)
    const __m128i units = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys)),
                                            _mm_setzero_si128());
    const __m128i before = _mm_insert_epi16(_mm_slli_si128(units, 2), previous, 0);
    const __m128i voicing = _mm_cmpeq_epi16(units, _mm_set1_epi16(VoicingKey));
    const __m128i semiVoicing = _mm_cmpeq_epi16(units, _mm_set1_epi16(SemiVoicingKey));
    const __m128i mark = _mm_or_si128(voicing, semiVoicing);
    // As MarkEntry: the unit's own entry, or a mark's by the unit before it.
    const __m128i first = _mm_or_si128(_mm_and_si128(voicing, _mm_set1_epi16(FirstEntry[VoicingKey])),
                                       _mm_and_si128(semiVoicing, _mm_set1_epi16(FirstEntry[SemiVoicingKey])));
    const __m128i entry = _mm_or_si128(_mm_andnot_si128(mark, units), _mm_or_si128(_mm_and_si128(mark, before), first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries.data()), entry);
#else
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto key = static_cast<unsigned char>(keys[i]);
        entries[i] = static_cast<std::uint16_t>(MarkEntry(key, previous));
        previous = key;
    }
#endif
    for (const std::uint16_t at : entries) {
        const std::uint32_t written = table[at];
        const std::uint32_t back = written >> EntryBackShift;
        std::memcpy(out - back, &written, sizeof written);
        out += written >> EntryMoveShift & 0xF;
    }
    return out;
}

// The end of the longest prefix of text that converts on its own, whatever follows
// it: not inside a UTF-8 sequence, nor just before a mark that may fold into the key
// before it. 0 when there is none.
std::size_t LastIndependentCut(std::string_view text)
{
    // Nothing folds into a line feed, so a line converts as soon as it is whole.
    if (!text.empty() && text.back() == '\n')
        return text.size();
    for (std::size_t cut = text.size(); cut-- > 1;)
        if (IsIndependentCut(text[cut - 1], text[cut]))
            return cut;
    return 0;
}

}  // namespace

KeyStreamConverter::KeyStreamConverter(const ConversionOptions& options)
    : Converter(options), KeyKana(MakeKeyKanaTable(options))
{
}

std::optional<InvalidUtf8> KeyStreamConverter::Feed(std::string_view input)
{
    if (Fault)
        return Fault;

    // The held-back tail converts together with the input up to its first cut.
    std::size_t joined = 0;
    if (!Held.empty()) {
        while (joined < input.size()
               && !IsIndependentCut(joined == 0 ? Held.back() : input[joined - 1], input[joined]))
            ++joined;
        Held.append(input.substr(0, joined));
        if (joined == input.size() && Held.size() <= LongestUncuttable)
            return std::nullopt;
        if (auto fault = Convert(Held))
            return fault;
        Held.clear();
    }

    const std::string_view rest = input.substr(joined);
    std::size_t cut = LastIndependentCut(rest);
    if (cut == 0 && rest.size() > LongestUncuttable)
        cut = rest.size();
    if (auto fault = Convert(rest.substr(0, cut)))
        return fault;
    Held.assign(rest.substr(cut));
    HandOver(false);
    return std::nullopt;
}

std::optional<InvalidUtf8> KeyStreamConverter::Finish()
{
    if (Fault)
        return Fault;
    if (auto fault = Convert(Held))
        return fault;
    Held.clear();
    HandOver(true);
    return std::nullopt;
}

void KeyStreamConverter::ReleaseReady()
{
    std::memmove(Output.data(), Output.data() + ReadyLength, OutputLength - ReadyLength);
    OutputLength -= ReadyLength;
    CompleteLength -= std::min(CompleteLength, ReadyLength);
    ReadyLength = 0;
}

std::optional<InvalidUtf8> KeyStreamConverter::Convert(std::string_view text)
{
    // A fault is never a mark key, so the text before it converts on its own.
    if (ConvertValid(text) == text.data() + text.size())
        return std::nullopt;

    // Every line before the fault goes out; the line it is in does not.
    ReadyLength = std::max(ReadyLength, CompleteLength);
    OutputLength = ReadyLength;
    Fault = InvalidUtf8{Line, LineBytes + 1};
    return Fault;
}

const char* KeyStreamConverter::ConvertValid(std::string_view text)
{
    // Each byte writes at most three, and the last write may store one more.
    const std::size_t room = OutputLength + KanaBytes * text.size() + 1;
    if (Output.size() < room)
        Output.resize(room);
    char* const begin = Output.data() + OutputLength;
    char* out = begin;

    // The text is checked, decoded and converted in one pass. Every ASCII unit, a
    // mark by the unit before it, writes from one table, eight at a time where eight
    // in a row are ASCII, with no branch on what they are; anything else goes through
    // the converter, and what is not a key is copied through byte for byte. ASCII
    // is always valid, and a valid sequence holds no ASCII byte, so each run of other
    // bytes is judged as it comes.
    char16_t previous = 0;
    const char* at = text.data();
    const char* end = at + text.size();
    const char* judged = at;
    while (at != end) {
        if (end - at >= 8 && IsAscii8(at)) {
            // A mark after anything but an ASCII key takes nothing, as after none.
            out = WriteKeyKana8(KeyKana, at, previous < 0x80 ? static_cast<unsigned char>(previous) : 0, out);
            previous = static_cast<unsigned char>(at[7]);
            at += 8;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80) {
            out = WriteKeyKana(KeyKana, byte, previous < 0x80 ? static_cast<unsigned char>(previous) : 0, out);
            previous = byte;
            ++at;
            continue;
        }
        if (at >= judged) {
            judged = std::find_if(at, end, [](char next) { return static_cast<unsigned char>(next) < 0x80; });
            const char* const invalid = utf8::find_invalid(at, judged);
            if (invalid != judged) {
                end = invalid;
                if (at == end)
                    break;
            }
        }
        const char* const sequence = at;
        const std::uint32_t codePoint = utf8::unchecked::next(at);
        // A character beyond the BMP is no key, like its lead surrogate.
        const char16_t unit = codePoint < 0x10000 ? WidenKeyUnit(static_cast<char16_t>(codePoint))
                                                  : static_cast<char16_t>(0xD7C0 + (codePoint >> 10));
        Converter.After(previous);
        const KeyConverter::Step step = Converter.Next(unit);
        previous = unit;
        if (step.Unit >= 0x80 && step.Unit == unit) {
            std::memcpy(out, sequence, static_cast<std::size_t>(at - sequence));
            out += at - sequence;
        } else {
            out -= step.ReplacesLast ? KanaBytes : 0;
            out = WriteKeyUnit(step.Unit, out);
        }
    }
    OutputLength = static_cast<std::size_t>(out - Output.data());

    const std::string_view converted(text.data(), static_cast<std::size_t>(end - text.data()));
    const std::size_t lastNewline = converted.rfind('\n');
    if (lastNewline == std::string_view::npos) {
        LineBytes += converted.size();
    } else {
        Line += CountLineFeeds(converted);
        LineBytes = converted.size() - lastNewline - 1;
        const std::size_t lastLineEnd = std::string_view(begin, static_cast<std::size_t>(out - begin)).rfind('\n');
        CompleteLength = static_cast<std::size_t>(begin - Output.data()) + lastLineEnd + 1;
    }
    return end;
}

void KeyStreamConverter::HandOver(bool wholeTextEnded)
{
    if (wholeTextEnded || OutputLength - ReadyLength > LineHoldLimit)
        ReadyLength = OutputLength;
    else
        ReadyLength = std::max(ReadyLength, CompleteLength);
}

// The threads beside the caller's, each judging a run of whole lines with Lines of
// its own, counted from line 1.
class KeySpanStreamConverter::Crew {
public:
    Crew(unsigned helpers, const std::array<KeyKanaTable, 2>& kana) : Kana(kana), Runs(helpers), Texts(helpers)
    {
        for (unsigned helper = 0; helper < helpers; ++helper)
            Workers.emplace_back([this, helper] { Work(helper); });
    }

    ~Crew()
    {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
        }
        Started.notify_all();
        for (std::thread& worker : Workers)
            worker.join();
    }

    // Hands each helper its run; an empty one for a helper not needed.
    void Begin(const std::vector<std::string_view>& texts)
    {
        {
            std::lock_guard lock(Mutex);
            for (std::size_t helper = 0; helper < Runs.size(); ++helper) {
                Texts[helper] = texts[helper];
                Lines& run = Runs[helper];
                run.OutputLength = 0;
                run.Line = 1;
                run.LineBytes = 0;
                run.Fault.reset();
            }
            Left = Runs.size();
            ++Round;
        }
        Started.notify_all();
    }

    // Waits for every helper to finish its run; the runs, in the order handed out.
    const std::vector<Lines>& Wait()
    {
        std::unique_lock lock(Mutex);
        Finished.wait(lock, [this] { return Left == 0; });
        return Runs;
    }

private:
    void Work(std::size_t helper)
    {
        std::uint64_t done = 0;
        for (;;) {
            std::string_view text;
            {
                std::unique_lock lock(Mutex);
                Started.wait(lock, [&] { return Stopping || Round != done; });
                if (Stopping)
                    return;
                done = Round;
                text = Texts[helper];
            }
            Runs[helper].ConvertLines(text, Kana);
            {
                std::lock_guard lock(Mutex);
                --Left;
            }
            Finished.notify_one();
        }
    }

    const std::array<KeyKanaTable, 2> Kana;
    std::vector<Lines> Runs;  // each helper's own, read by the caller once the round is over
    std::vector<std::string_view> Texts;
    std::mutex Mutex;
    std::condition_variable Started;
    std::condition_variable Finished;
    std::uint64_t Round = 0;
    std::size_t Left = 0;
    bool Stopping = false;
    std::vector<std::thread> Workers;
};

KeySpanStreamConverter::KeySpanStreamConverter(int backslashKana, unsigned threads)
    : SpanKana{MakeKeyKanaTable({false, backslashKana}), MakeKeyKanaTable({true, backslashKana})},
      Threads(std::max(threads, 1u))
{
}

KeySpanStreamConverter::~KeySpanStreamConverter() = default;

std::optional<InvalidUtf8> KeySpanStreamConverter::Feed(std::string_view input)
{
    if (Main.Fault)
        return Main.Fault;

    // The start of a line held from before is judged with the rest of it.
    std::string_view rest = input;
    if (!Pending.empty()) {
        const std::size_t lineFeed = input.find('\n');
        Pending.append(input.substr(0, lineFeed == std::string_view::npos ? input.size() : lineFeed + 1));
        if (lineFeed != std::string_view::npos) {
            if (auto fault = Main.ConvertPiece(Pending, SpanKana))
                return fault;
            Pending.clear();
        }
        rest = lineFeed == std::string_view::npos ? std::string_view() : input.substr(lineFeed + 1);
    }

    if (const std::size_t last = rest.rfind('\n'); last != std::string_view::npos) {
        if (auto fault = ConvertLines(rest.substr(0, last + 1)))
            return fault;
        rest.remove_prefix(last + 1);
    }
    Pending.append(rest);

    std::size_t taken = 0;
    // A line too long to hold is cut after its last space, or else where no
    // character and no voicing mark is split.
    while (Pending.size() - taken > LineHoldLimit) {
        const std::string_view held = std::string_view(Pending).substr(taken, LineHoldLimit);
        const std::size_t space = held.rfind(' ');
        std::size_t cut = space == std::string_view::npos ? 0 : space + 1;
        if (cut == 0) {
            cut = held.size() - 1;
            while (cut > 1 && (IsContinuationByte(held[cut]) || IsMarkKey(held[cut])))
                --cut;
        }
        if (auto fault = Main.ConvertPiece(held.substr(0, cut), SpanKana))
            return fault;
        taken += cut;
    }
    Pending.erase(0, taken);
    return std::nullopt;
}

std::optional<InvalidUtf8> KeySpanStreamConverter::Finish()
{
    if (Main.Fault)
        return Main.Fault;
    const std::string last = std::move(Pending);
    Pending.clear();
    return Main.ConvertPiece(last, SpanKana);
}

std::optional<InvalidUtf8> KeySpanStreamConverter::ConvertLines(std::string_view lines)
{
    // A run of lines for each thread, of about equal size, at least a batch each.
    const std::size_t runs = std::min<std::size_t>(Threads, lines.size() / BatchSize);
    if (runs <= 1)
        return Main.ConvertLines(lines, SpanKana);
    if (!Helpers) {
        Helpers = std::make_unique<Crew>(Threads - 1, SpanKana);
        HelperRuns.resize(Threads - 1);
    }
    // Each run ends after a line feed, and the last at the end; the caller's thread
    // takes the first. Where a long line takes in the next cut, a run is left empty.
    std::string_view first;
    std::size_t cut = 0;
    for (std::size_t run = 0; run < Threads; ++run) {
        std::size_t end = cut;
        if (run + 1 == runs)
            end = lines.size();
        else if (run + 1 < runs && cut < lines.size())
            end = lines.find('\n', std::max(cut, lines.size() * (run + 1) / runs)) + 1;
        (run == 0 ? first : HelperRuns[run - 1]) = lines.substr(cut, end - cut);
        cut = end;
    }
    Helpers->Begin(HelperRuns);
    const std::optional<InvalidUtf8> fault = Main.ConvertLines(first, SpanKana);
    const std::vector<Lines>& done = Helpers->Wait();
    if (fault)
        return fault;

    // The runs' lines after the caller's, in order, up to a fault.
    for (std::size_t run = 0; run < done.size() && !HelperRuns[run].empty(); ++run) {
        const Lines& helper = done[run];
        const std::size_t room = Main.OutputLength + helper.OutputLength;
        if (Main.Output.size() < room)
            Main.Output.resize(room);
        std::memcpy(Main.Output.data() + Main.OutputLength, helper.Output.data(), helper.OutputLength);
        Main.OutputLength = room;
        if (helper.Fault) {
            Main.Fault = InvalidUtf8{Main.Line + helper.Fault->Line - 1, helper.Fault->Byte};
            return Main.Fault;
        }
        Main.Line += helper.Line - 1;
    }
    return std::nullopt;
}

std::optional<InvalidUtf8> KeySpanStreamConverter::Lines::ConvertLines(std::string_view lines,
                                                                        const std::array<KeyKanaTable, 2>& kana)
{
    // Whole lines are judged a batch at a time: a line feed is not printable, so
    // no span reaches over it and the states start afresh after it, just as at the
    // start of a line, and the spans are those of each line judged alone.
    while (!lines.empty()) {
        std::size_t last = lines.substr(0, BatchSize).rfind('\n');
        if (last == std::string_view::npos)
            last = lines.find('\n', BatchSize);
        if (auto fault = ConvertPiece(lines.substr(0, last + 1), kana))
            return fault;
        lines.remove_prefix(last + 1);
    }
    return std::nullopt;
}

std::optional<InvalidUtf8> KeySpanStreamConverter::Lines::ConvertPiece(std::string_view piece,
                                                                        const std::array<KeyKanaTable, 2>& kana)
{
    const char* const invalid = FindInvalidUtf8(piece);
    if (invalid != piece.data() + piece.size()) {
        // The lines before the one the fault is in go out.
        const std::size_t at = static_cast<std::size_t>(invalid - piece.data());
        const std::size_t lineFeed = at == 0 ? std::string_view::npos : piece.rfind('\n', at - 1);
        const std::size_t whole = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        ConvertValid(piece.substr(0, whole), kana);
        Fault = InvalidUtf8{Line, LineBytes + static_cast<std::uint64_t>(at - whole) + 1};
        return Fault;
    }
    ConvertValid(piece, kana);
    return std::nullopt;
}

void KeySpanStreamConverter::Lines::ConvertValid(std::string_view piece, const std::array<KeyKanaTable, 2>& spanKana)
{
    // Each byte writes at most three, and the last write may store one more.
    const std::size_t room = OutputLength + KanaBytes * piece.size() + 1;
    if (Output.size() < room)
        Output.resize(room);
    char* out = Output.data() + OutputLength;
    std::size_t at = 0;
    for (const KeySpan& span : Detector.Detect(piece)) {
        std::memcpy(out, piece.data() + at, span.Begin - at);
        out += span.Begin - at;
        // A span is printable ASCII, and each of its keys writes a kana, eight at a
        // time as in the plain filter. The table holds a mark's kana by the key before
        // it, so no key takes a branch.
        const KeyKanaTable& kana = spanKana[span.CapsLock ? 1 : 0];
        unsigned char previous = 0;
        // The span's ends as pointers of its own, so that the stores to the output,
        // which may alias anything, do not reload them.
        const char* keys = piece.data() + span.Begin;
        const char* const keysEnd = piece.data() + span.End;
        for (; keysEnd - keys >= 8; keys += 8) {
            out = WriteKeyKana8(kana, keys, previous, out);
            previous = static_cast<unsigned char>(keys[7]);
        }
        for (; keys != keysEnd; ++keys) {
            const auto key = static_cast<unsigned char>(*keys);
            out = WriteKeyKana(kana, key, previous, out);
            previous = key;
        }
        at = span.End;
    }
    std::memcpy(out, piece.data() + at, piece.size() - at);
    out += piece.size() - at;
    OutputLength = static_cast<std::size_t>(out - Output.data());

    const std::size_t lastLineFeed = piece.rfind('\n');
    if (lastLineFeed == std::string_view::npos) {
        LineBytes += piece.size();
    } else {
        Line += CountLineFeeds(piece);
        LineBytes = piece.size() - lastLineFeed - 1;
    }
}

}  // namespace kana
