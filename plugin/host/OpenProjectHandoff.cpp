#include "plugin/host/OpenProjectHandoff.h"

#include <set>
#include <utility>

#include "plugin/runtime/SameFolder.h"
#include "plugin/helper/StoreFileRead.h"

namespace {

// The helper writes two folders, a document, an idea and a time: a few kilobytes at most.
constexpr std::size_t handoffReadLimit = 64 * 1024;

// The handoffs (asking instance, time written) a window of this process took: the sets they
// asked for opened here.
std::set<std::pair<juce::String, juce::String>>& handoffsTaken() {
  static std::set<std::pair<juce::String, juce::String>> taken;
  return taken;
}

// The handoffs (asking instance, time written) withdrawn because nothing took them in time.
std::set<std::pair<juce::String, juce::String>>& handoffsWithdrawn() {
  static std::set<std::pair<juce::String, juce::String>> withdrawn;
  return withdrawn;
}

}  // namespace

CorvalenOpenProjectHandoff readOpenProjectHandoff(const juce::File& file, int64_t nowMs) {
  // The age first (a look at the entry never opens it), so a stale file is not read at all.
  if (!file.exists()) return {};
  const int64_t writtenMs = file.getLastModificationTime().toMilliseconds();
  const int64_t age = nowMs - writtenMs;
  if (age < 0 || age > corvalenHandoffMaxAgeMs) return {};
  const auto read = corvalenReadStoreFile(file, handoffReadLimit);
  if (read.outcome != CorvalenStoreFileRead::Outcome::read) return {};
  const auto parsed = corvalenParseStoreJSON(read.text);
  if (!parsed.isObject()) return {};
  CorvalenOpenProjectHandoff handoff;
  handoff.targetProjectRoot = parsed.getProperty("targetProjectRoot", {}).toString().trim();
  if (handoff.targetProjectRoot.isEmpty()) return {};
  handoff.currentProjectRoot = parsed.getProperty("currentProjectRoot", {}).toString().trim();
  handoff.pluginInstance = parsed.getProperty("pluginInstance", {}).toString().trim();
  handoff.createdAt = parsed.getProperty("createdAt", {}).toString();
  handoff.writtenMs = writtenMs;
  handoff.awaitsConfirmation = parsed.getProperty("confirmBy", {}).toString().isNotEmpty();
  // JUCE reads the file's time in whole seconds: up to a second older than it is.
  if (handoff.awaitsConfirmation && age > corvalenUnconfirmedHandoffMaxAgeMs + 1000) return {};
  return handoff;
}

bool corvalenHandoffIsFor(const CorvalenOpenProjectHandoff& handoff, const juce::String& instance,
                          int64_t instanceMadeMs, const juce::String& hostFolder,
                          const juce::String& rememberedFolder) {
  if (handoff.targetProjectRoot.isEmpty()) return false;
  if (handoff.pluginInstance.isNotEmpty() && handoff.pluginInstance == instance.trim()) return false;
  if (instanceMadeMs < handoff.writtenMs) return false;
  const auto host = hostFolder.trim();
  if (host.isNotEmpty()) return pelmo::sameFolder(host, handoff.targetProjectRoot);
  const auto remembered = rememberedFolder.trim();
  if (remembered.isEmpty()) return false;
  return pelmo::sameFolder(remembered, handoff.targetProjectRoot) ||
         (handoff.currentProjectRoot.isNotEmpty() && pelmo::sameFolder(remembered, handoff.currentProjectRoot));
}

juce::String takeOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& instance,
                                    int64_t instanceMadeMs, const juce::String& hostFolder,
                                    const juce::String& rememberedFolder) {
  const auto handoff = readOpenProjectHandoff(file, nowMs);
  if (!corvalenHandoffIsFor(handoff, instance, instanceMadeMs, hostFolder, rememberedFolder)) return {};
  corvalenTakeHandoff(file, handoff);
  return handoff.targetProjectRoot;
}

void corvalenTakeHandoff(const juce::File& file, const CorvalenOpenProjectHandoff& handoff) {
  file.deleteFile();
  if (handoff.pluginInstance.isNotEmpty()) handoffsTaken().insert({handoff.pluginInstance, handoff.createdAt});
}

bool withdrawOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& instance,
                                const juce::String& createdAt) {
  const auto handoff = readOpenProjectHandoff(file, nowMs);
  if (instance.isEmpty() || handoff.pluginInstance != instance || handoff.createdAt != createdAt) return false;
  if (!file.deleteFile()) return false;
  handoffsWithdrawn().insert({instance, createdAt});
  return true;
}

void withdrawOpenProjectHandoffAt(CorvalenEditorScheduler& scheduler, int64_t nowMs, int64_t deadlineMs,
                                  const juce::File& file, const juce::String& instance, const juce::String& createdAt) {
  if (instance.isEmpty() || createdAt.isEmpty()) return;
  // The file's age is judged at the deadline, which is when the check runs (or a moment later).
  scheduler.callAfterDelay(static_cast<int>(juce::jmax<int64_t>(1, deadlineMs - nowMs)),
                           [file, instance, createdAt, deadlineMs] {
                             withdrawOpenProjectHandoff(file, deadlineMs, instance, createdAt);
                           });
}

bool corvalenHandoffWithdrawnFor(const juce::String& instance, const juce::String& createdAt) {
  return instance.isNotEmpty() && handoffsWithdrawn().count({instance, createdAt}) != 0;
}

bool corvalenHandoffTakenFor(const juce::String& instance, const juce::String& createdAt) {
  return instance.isNotEmpty() && handoffsTaken().count({instance, createdAt}) != 0;
}
