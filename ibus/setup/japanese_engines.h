#pragma once

#include <vector>

#include "setup_window.h"

namespace kanakeys::ibus {

// Adds the Japanese engines IBus has, but keyboards and this one, to found; returns
// false where no ibus-daemon answers.
bool JapaneseEngines(std::vector<EngineChoice>& found);

}  // namespace kanakeys::ibus
