#include "run.h"

#include "text.h"

namespace kanakeys::fix {

std::vector<kana::TypedKey> TypedKeysOf(std::span<const RunKey> keys)
{
    std::vector<kana::TypedKey> typed;
    typed.reserve(keys.size());
    for (const RunKey& key : keys)
        typed.push_back(key.Typed);
    return typed;
}

void Run::Add(const Key& key, char16_t character, std::optional<std::string_view> textAfter)
{
    if (Keys.empty())
        AfterRun = textAfter ? std::optional<std::string>(*textAfter) : std::nullopt;
    Keys.push_back({{character, key.CapsLock, BackslashKeyOf(key)}, key});
    if (Keys.size() > RunLimit)
        Keys.pop_front();
}

void Run::BackSpace()
{
    if (!Keys.empty())
        Keys.pop_back();
}

bool Run::StillShown(std::string_view before, std::string_view after) const
{
    // Firefox may report its text with a key that its cursor does not yet stand
    // after: the rest of the run may come after the cursor, before the text that
    // stood after the run.
    std::string_view beyond = after;
    if (AfterRun) {
        if (!after.ends_with(*AfterRun))
            return false;
        beyond.remove_suffix(AfterRun->size());
    } else {
        beyond = {};
    }
    const std::vector<RunKey> run = Copy();
    const std::string typed = ToUtf8(kana::TypedText(TypedKeysOf(run)));
    for (std::size_t shown = typed.size() + 1; shown-- > 0;) {
        const std::string_view head = std::string_view(typed).substr(0, shown);
        if (shown + beyond.size() > 0 && before.ends_with(head)
            && std::string_view(typed).substr(shown).starts_with(beyond))
            return true;
    }
    return false;
}

}  // namespace kanakeys::fix
