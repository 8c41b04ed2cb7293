#pragma once

#include "detect_key_spans.h"
#include "run.h"

namespace kanakeys::fix {

// Whether a run as typed so far is due for the fix without the key: its end reads
// as kana typing beyond doubt, and the fix key would fix it to its end. Each key
// costs the same however long the run, but for the last check, on the whole run,
// which comes only once the end is beyond doubt.
class AutoFixCheck {
public:
    AutoFixCheck() = default;
    explicit AutoFixCheck(const kana::KanaTypingWatch::Tuning& tuning) : Watch(tuning) {}

    bool Due(const Run& run);

private:
    kana::KanaTypingWatch Watch;
    kana::KeySpanDetector Detector;
};

}  // namespace kanakeys::fix
