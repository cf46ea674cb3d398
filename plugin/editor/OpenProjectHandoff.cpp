/*
 * Reads the small file that names the project a new window should open in, and decides whether
 * this window is the one meant. `takeOpenProjectHandoff` reads, matches and then deletes, so a
 * file that does not match stays for another window.
 */
#include "plugin/editor/OpenProjectHandoff.h"

#include "plugin/editor/EditorRequests.h"
#include "plugin/helper/StoreFileRead.h"

namespace {

// The helper writes two folders, a document, an idea and a time: a few kilobytes at most.
constexpr std::size_t handoffReadLimit = 64 * 1024;

}  // namespace

CorvalenOpenProjectHandoff readOpenProjectHandoff(const juce::File& file, int64_t nowMs) {
  // The age first (a look at the entry never opens it), so a stale file is not read at all.
  if (!file.exists()) return {};
  const int64_t age = nowMs - file.getLastModificationTime().toMilliseconds();
  // Both ends count as fresh: an age of 600000 ms passes and 600001 does not. A file dated in the
  // future is refused.
  if (age < 0 || age > corvalenHandoffMaxAgeMs) return {};
  const auto read = corvalenReadStoreFile(file, handoffReadLimit);
  if (read.outcome != CorvalenStoreFileRead::Outcome::read) return {};
  const auto parsed = corvalenParseStoreJSON(read.text);
  if (!parsed.isObject()) return {};
  CorvalenOpenProjectHandoff handoff;
  handoff.targetProjectRoot = parsed.getProperty("targetProjectRoot", {}).toString().trim();
  if (handoff.targetProjectRoot.isEmpty()) return {};
  handoff.currentProjectRoot = parsed.getProperty("currentProjectRoot", {}).toString().trim();
  return handoff;
}

bool corvalenHandoffIsFor(const CorvalenOpenProjectHandoff& handoff, const juce::String& hostFolder,
                          const juce::String& rememberedFolder) {
  if (handoff.targetProjectRoot.isEmpty()) return false;
  const auto host = hostFolder.trim();
  // A folder shown by the host decides alone. The remembered folder is asked when the host shows
  // none, and may then match either the target or the project being left.
  if (host.isNotEmpty()) return sameFolder(host, handoff.targetProjectRoot);
  const auto remembered = rememberedFolder.trim();
  if (remembered.isEmpty()) return false;
  return sameFolder(remembered, handoff.targetProjectRoot) ||
         (handoff.currentProjectRoot.isNotEmpty() && sameFolder(remembered, handoff.currentProjectRoot));
}

juce::String takeOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& hostFolder,
                                    const juce::String& rememberedFolder) {
  const auto handoff = readOpenProjectHandoff(file, nowMs);
  if (!corvalenHandoffIsFor(handoff, hostFolder, rememberedFolder)) return {};
  file.deleteFile();
  return handoff.targetProjectRoot;
}
