/*
 * Derives a checkpoint's ID from its content, shortens IDs, and tells a file's kind from its name
 * alone, without opening the file.
 */
#include "internal/store/commit.h"

#include <algorithm>
#include <utility>

#include "internal/store/object_id.h"

namespace store {

base::Result<std::string> commitID(const Commit& commit) {
  Commit blank = commit;
  // An ID cannot be part of its own hash. Clearing it also gives the same result whether or not
  // commit already carries one.
  blank.ID.clear();
  auto digest = hashJSON(blank);
  if (!digest.ok()) return digest.error();
  return std::string(kObjectIDPrefix) + *digest;
}

std::string detectKind(std::string_view path) {
  std::string_view name = path;
  // Looks at the last path element only, so the dot in "v1.2/kick" is not taken for an extension.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // Lowers ASCII letters whatever the locale, so "Kick.WAV" matches ".wav".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  static const std::pair<const char*, const char*> kinds[] = {
      {".als", "application/ableton-live-set"},
      {".asd", "application/ableton-analysis"},
      {".flp", "application/fl-studio-project"},
      {".amxd", "application/max-for-live-device"},
      {".wav", "audio/wav"},
      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".flac", "audio/flac"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
  };
  for (const auto& [extension, kind] : kinds) {
    if (ext == extension) return kind;
  }
  return "application/octet-stream";
}

std::string shortCheckpointID(std::string_view id) {
  id = objectDigest(id);
  // Digests under 12 characters are returned whole.
  return std::string(id.substr(0, std::min<size_t>(id.size(), 12)));
}

}  // namespace store
