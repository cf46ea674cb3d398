/*
 * Builds a lower-cased set of session names once, then tests device names against it, so that
 * matching ignores letter case while the name shown keeps its own.
 */
#include "internal/store/scan/native_plugin_names.h"

#include <array>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace store {

// A null session gives an empty set; the fixed rules of the display function still apply.
std::set<std::string> nativePluginNameExclusions(const daw::Session* session) {
  std::set<std::string> out;
  if (session == nullptr) return out;
  auto add = [&](std::string_view name) {
    std::string lower = base::toLower(base::trimSpace(name));
    if (!lower.empty()) out.insert(lower);
  };
  for (const daw::Track& t : session->Tracks) add(t.Name);
  for (const daw::Asset& a : session->Assets) {
    if (a.Path.empty()) continue;
    std::string base = base::baseName(a.Path);
    add(base);
    // For "Samples/kick.wav" both "kick.wav" and "kick" are excluded; a name such as ".wav" leaves
    // an empty stem, which add drops.
    if (size_t dot = base.rfind('.'); dot != std::string::npos) add(std::string_view(base).substr(0, dot));
  }
  return out;
}

std::string nativePluginDisplayNameForSession(std::string_view name, const std::set<std::string>& exclusions) {
  std::string trimmed(base::trimSpace(name));
  if (trimmed.empty()) return "";
  std::string lower = base::toLower(trimmed);
  if (lower == "project" || exclusions.count(lower) != 0) return "";
  constexpr std::array<std::string_view, 6> kAudio = {".aif", ".aiff", ".flac", ".mp3", ".ogg", ".wav"};
  // Catches audio files that are not among the session's assets: "Loop.WAV" is rejected through
  // its lower-cased ending.
  if (size_t dot = lower.rfind('.'); dot != std::string::npos) {
    std::string_view ext = std::string_view(lower).substr(dot);
    for (std::string_view a : kAudio) {
      if (ext == a) return "";
    }
  }
  return trimmed;
}

}  // namespace store
