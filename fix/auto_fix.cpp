#include "auto_fix.h"

namespace kanakeys::fix {

bool AutoFixCheck::Due(const Run& run)
{
    if (!Watch.EndsAsKeys(run.TypedText(kana::KanaTypingWatch::Window)))
        return false;
    const std::u16string text = run.TypedText(run.Size());
    const std::vector<kana::KeySpan>& spans = Detector.Detect(text);
    return !spans.empty() && spans.back().End == text.size();
}

}  // namespace kanakeys::fix
