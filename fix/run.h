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

// A key of the run: what it typed, and the key itself, to type it again.
struct RunKey {
    kana::TypedKey Typed;
    fix::Key Key;
};

std::vector<kana::TypedKey> TypedKeysOf(std::span<const RunKey> keys);

// The printable keys typed since the last break, as they went to the client.
class Run {
public:
    bool Empty() const { return Keys.empty(); }
    std::size_t Size() const { return Keys.size(); }
    std::vector<RunKey> Copy() const { return {Keys.begin(), Keys.end()}; }

    // Adds a key; textAfter is the client's text after the cursor, where it reports
    // it, which typing leaves be.
    void Add(const Key& key, char16_t character, std::optional<std::string_view> textAfter);
    // A BackSpace takes the last key out.
    void BackSpace();
    void Clear() { Keys.clear(); }
    void Assign(std::span<const RunKey> keys) { Keys.assign(keys.begin(), keys.end()); }

    // Whether the client's text still shows the run. It may not show the last keys
    // yet, as Firefox reports its text late, and its cursor may lag behind its text;
    // a cursor put somewhere else shows other text around it. (One put back within
    // the run looks like a lagging one: the fix then finds the text before the
    // cursor not ending with the run and leaves it alone.)
    bool StillShown(std::string_view before, std::string_view after) const;

private:
    std::deque<RunKey> Keys;
    std::optional<std::string> AfterRun;
};

}  // namespace kanakeys::fix
