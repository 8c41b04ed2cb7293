#include "type_back.h"

#include "detect_key_spans.h"
#include "text.h"

namespace kanakeys::fix {

void ComposedRun::Add(const RunKey& key, bool compositionEmpty)
{
    if (Keys_.empty() && !compositionEmpty)
        return;
    if (Keys_.size() >= RunLimit) {
        Clear();
        return;
    }
    Keys_.push_back(key);
    EmptyBefore.push_back(compositionEmpty);
}

void ComposedRun::AddCommit(std::string text)
{
    if (!Keys_.empty())
        Commits_.push_back({std::move(text), Keys_.size()});
}

void ComposedRun::Clear()
{
    Keys_.clear();
    EmptyBefore.clear();
    Commits_.clear();
}

std::optional<TypeBackPlan> PlanTypeBack(const ComposedRun& run)
{
    const std::vector<RunKey>& keys = run.Keys();
    const std::u16string typed = kana::TypedText(TypedKeysOf(keys));
    // The part meant as ASCII is what follows the last span that reads as kana typing.
    const std::vector<kana::KeySpan> spans = kana::DetectKeySpans(typed);
    std::size_t from = spans.empty() ? 0 : spans.back().End;
    // A space after the kana was the input method's conversion.
    while (from < typed.size() && typed[from] == u' ')
        ++from;
    if (from == typed.size())
        return std::nullopt;
    // A commit that came with the first ASCII key holds the kana before it, unless the
    // composition was empty then; one that came later holds the ASCII keys'.
    const bool firstKeysCommit = run.CompositionEmptyBefore(from);
    if (!firstKeysCommit) {
        // The kana before must have been committed with that key, not composed on.
        bool committed = false;
        for (const ComposedRun::Commit& commit : run.Commits())
            committed = committed || commit.AfterKeys == from + 1;
        if (!committed)
            return std::nullopt;
    }
    TypeBackPlan plan;
    plan.From = from;
    for (const ComposedRun::Commit& commit : run.Commits()) {
        if (commit.AfterKeys > from + 1 || (commit.AfterKeys == from + 1 && firstKeysCommit))
            plan.TakenOut += commit.Text;
    }
    plan.Text = ToUtf8(typed.substr(from));
    return plan;
}

}  // namespace kanakeys::fix
