#include "run.h"

#include <algorithm>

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

std::u16string Run::TypedText(std::size_t keys) const
{
    std::u16string text;
    text.reserve(std::min(keys, Keys.size()));
    for (auto key = Keys.end() - static_cast<std::ptrdiff_t>(std::min(keys, Keys.size())); key != Keys.end(); ++key)
        text.push_back(key->Typed.Unit);
    return text;
}

void Run::Add(const Key& key, char16_t character, std::optional<std::string_view> textAfter)
{
    if (Keys.empty())
        AfterRun = textAfter ? std::optional<std::string>(*textAfter) : std::nullopt;
    Keys.push_back({{character, key.CapsLock, BackslashKeyOf(key)}, key});
    if (Keys.size() > RunLimit) {
        Keys.pop_front();
        for (std::size_t& restart : Restarts)
            --restart;
        std::erase(Restarts, 0);
    }
}

void Run::BackSpace()
{
    if (Keys.empty())
        return;
    Keys.pop_back();
    std::erase_if(Restarts, [this](std::size_t restart) { return restart > Keys.size(); });
}

void Run::Clear()
{
    Keys.clear();
    Restarts.clear();
}

void Run::Assign(std::span<const RunKey> keys)
{
    Keys.assign(keys.begin(), keys.end());
    Restarts.clear();
}

RunShown Run::Shown(std::string_view before, std::string_view after) const
{
    if (AfterRun && !after.ends_with(*AfterRun))
        return RunShown::No;
    // What stands between the cursor and the text that stood after the run.
    std::string_view within = after;
    if (AfterRun)
        within.remove_suffix(AfterRun->size());
    const std::vector<RunKey> run = Copy();
    const std::string typed = ToUtf8(kana::TypedText(TypedKeysOf(run)));
    const std::string_view keys(typed);
    for (std::size_t shown = keys.size(); shown > 0; --shown) {
        if (before.ends_with(keys.substr(0, shown)) && (!AfterRun || within.empty()))
            return RunShown::Yes;
    }
    if (!AfterRun || within.empty())
        return RunShown::No;
    for (std::size_t shown = keys.size() + 1; shown-- > 0;) {
        if (before.ends_with(keys.substr(0, shown)) && keys.substr(shown).starts_with(within))
            return RunShown::CursorWithin;
    }
    return RunShown::No;
}

void Run::MayRestart()
{
    if (Keys.empty() || (!Restarts.empty() && Restarts.back() == Keys.size()))
        return;
    Restarts.push_back(Keys.size());
    // Firefox may show its cursor behind at every key; the fix tries the latest.
    if (Restarts.size() > RestartLimit)
        Restarts.erase(Restarts.begin());
}

std::vector<std::vector<RunKey>> Run::Candidates() const
{
    std::vector<std::vector<RunKey>> candidates{Copy()};
    for (const std::size_t restart : Restarts)
        candidates.emplace_back(Keys.begin() + static_cast<std::ptrdiff_t>(restart), Keys.end());
    return candidates;
}

}  // namespace kanakeys::fix
