#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "key.h"
#include "typed_keys.h"

namespace kanakeys::fix {

// The most keys a run holds; older keys drop out and stay as they were typed.
inline constexpr std::size_t RunLimit = 4096;
// The most points a run keeps where it may have begun again.
inline constexpr std::size_t RestartLimit = 16;

// A key of the run: what it typed, and the key itself, to type it again.
struct RunKey {
    kana::TypedKey Typed;
    fix::Key Key;
};

std::vector<kana::TypedKey> TypedKeysOf(std::span<const RunKey> keys);

// How a client's report shows the run.
enum class RunShown {
    Yes,
    // The cursor stands before the run's last keys: Firefox reports its text with a
    // key before its cursor has moved past it, and a user may have put the cursor
    // there. Which of the two, only a later report tells.
    CursorWithin,
    No,
};

// The printable keys typed since the last break, as they went to the client.
class Run {
public:
    bool Empty() const { return Keys.empty(); }
    std::size_t Size() const { return Keys.size(); }
    std::vector<RunKey> Copy() const { return {Keys.begin(), Keys.end()}; }
    // What the last keys typed, at most that many.
    std::u16string TypedText(std::size_t keys) const;

    // Adds a key; textAfter is the client's text after the cursor, where it reports
    // it, which typing leaves be.
    void Add(const Key& key, char16_t character, std::optional<std::string_view> textAfter);
    // A BackSpace takes the last key out.
    void BackSpace();
    void Clear();
    void Assign(std::span<const RunKey> keys);

    // Whether the client's text still shows the run. It may not show the last keys
    // yet, as Firefox reports its text late; a cursor put somewhere else shows other
    // text around it.
    RunShown Shown(std::string_view before, std::string_view after) const;
    // Notes that the run may begin again with the next key: the cursor was seen
    // within the run.
    void MayRestart();
    // The run, then the keys since each point where it may have begun again, the
    // longest first: the fix takes the first that the text before the cursor shows.
    std::vector<std::vector<RunKey>> Candidates() const;

private:
    std::deque<RunKey> Keys;
    std::optional<std::string> AfterRun;
    std::vector<std::size_t> Restarts;  // rising, each within the run
};

}  // namespace kanakeys::fix
