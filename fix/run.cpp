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
    if (AfterRun && after != *AfterRun)
        return false;
    const std::vector<RunKey> run = Copy();
    const std::string typed = ToUtf8(kana::TypedText(TypedKeysOf(run)));
    for (std::size_t shown = typed.size(); shown > 0; --shown) {
        if (before.ends_with(std::string_view(typed).substr(0, shown)))
            return true;
    }
    return false;
}

}  // namespace kanakeys::fix
