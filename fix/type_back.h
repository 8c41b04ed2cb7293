#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace kanakeys::fix {

// The keys typed while a Japanese input method was on, as they would have typed with
// it off, and what the input method committed meanwhile. It begins only where the
// composition is empty, so that everything the input method commits came of its keys.
class ComposedRun {
public:
    struct Commit {
        std::string Text;
        std::size_t AfterKeys = 0;  // the keys typed when it came, the one it came with included
    };

    bool Empty() const { return Keys_.empty(); }
    const std::vector<RunKey>& Keys() const { return Keys_; }
    const std::vector<Commit>& Commits() const { return Commits_; }
    bool CompositionEmptyBefore(std::size_t key) const { return EmptyBefore[key]; }

    // A key on its way to the input method, and whether its composition was empty
    // before it. Keys past the most a run holds end the run.
    void Add(const RunKey& key, bool compositionEmpty);
    void AddCommit(std::string text);
    void Clear();

private:
    std::vector<RunKey> Keys_;
    std::vector<bool> EmptyBefore;
    std::vector<Commit> Commits_;
};

// What the key that turns a run back into the keys typed changes: the part of the run
// meant as ASCII, which ends it, comes back as typed in place of what the input method
// committed of it, and its composition goes.
struct TypeBackPlan {
    std::size_t From = 0;   // the first key meant as ASCII
    std::string TakenOut;   // what the input method committed of those keys
    std::string Text;       // the keys as typed
};

// Nothing where no part of the run that ends it reads as ASCII, or where what the
// input method committed cannot be told apart key by key.
std::optional<TypeBackPlan> PlanTypeBack(const ComposedRun& run);

}  // namespace kanakeys::fix
