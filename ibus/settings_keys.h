#pragma once

// The engine's settings in GSettings: the schema and its keys, which the engine reads
// and the preferences window writes.
namespace kanakeys::ibus::keys {

inline constexpr const char* SchemaId = "org.kanakeys.ibus";
inline constexpr const char* FixKeys = "fix-keys";
inline constexpr const char* JapaneseEngine = "japanese-engine";
inline constexpr const char* ActivateAfterFix = "activate-after-fix";
inline constexpr const char* Backslash = "backslash";
inline constexpr const char* AutoFix = "auto-fix";
inline constexpr const char* AutoFixInTerminals = "auto-fix-in-terminals";

}  // namespace kanakeys::ibus::keys
