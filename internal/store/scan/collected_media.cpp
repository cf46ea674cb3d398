/*
 * Gives samples from outside a project a path in the collected media folder, and later folds the
 * changes this causes into one sentence. Collecting hashes a source together with its stereo
 * partner, picks paths that clash with no other content, and returns the file entries to add. The
 * collector remembers source to target and target to blob between calls, so sources bound for the
 * same project must go through the same collector. The second half reads the old and new paths
 * from the rewrites to recognise changes that come from collecting alone.
 */
#include "internal/store/scan/collected_media.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/document.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/scan/sample_policy.h"
#include "internal/store/scan/snapshot_files.h"

namespace store {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '_' || c == '-'; }
bool isChannel(char c) { return c == 'L' || c == 'l' || c == 'R' || c == 'r'; }
bool isLeft(char c) { return c == 'L' || c == 'l'; }

std::string collectedTarget(const std::string& name) { return std::string(kCollectedMediaFolder) + "/" + name; }

// Follows symbolic links. A file that does not exist also gives nullopt, which is how a missing
// stereo partner is noticed.
std::optional<std::string> realPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

// Keeps the letter's case: prefix "Pad", separator "_" and channel "r" with ".wav" give
// "Pad_l.wav".
std::string stereoCollectedMediaName::siblingName() const {
  char other = channel;
  switch (channel) {
    case 'R': other = 'L'; break;
    case 'r': other = 'l'; break;
    case 'L': other = 'R'; break;
    case 'l': other = 'r'; break;
    default: break;
  }
  return prefix + separator + other + extension;
}

std::string stereoCollectedMediaName::nameWithStem(const std::string& stem) const {
  return stem + separator + channel + extension;
}

// Splits at the last dot, then reads the stem from its end: "Pad_L.wav" gives prefix "Pad",
// separator "_", channel "L" and extension ".wav". The extension keeps its dot and may be empty.
std::optional<stereoCollectedMediaName> parseStereoCollectedMediaName(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  // One character each for prefix, separator and channel is the least that can match; it also
  // keeps the index of the separator in range.
  if (stem.size() < 3) return std::nullopt;
  char channel = stem.back();
  char separator = stem[stem.size() - 2];
  if (!isChannel(channel) || !isSeparator(separator)) return std::nullopt;
  std::string_view prefix = base::trimSpace(stem.substr(0, stem.size() - 2));
  if (prefix.empty()) return std::nullopt;
  return stereoCollectedMediaName{std::string(prefix), separator, channel, std::string(ext)};
}

// Order matters: left must come first, as collectedMediaSourceGroup returns it. Prefix and
// separator must match exactly, the extension in any case, so "Pad_L.wav" with "Pad_R.WAV" is a
// pair.
bool collectedMediaSourcesAreStereoPair(const std::vector<collectedMediaSource>& sources) {
  if (sources.size() != 2) return false;
  auto left = parseStereoCollectedMediaName(sources[0].name);
  auto right = parseStereoCollectedMediaName(sources[1].name);
  if (!left || !right) return false;
  if (!isLeft(left->channel) || isLeft(right->channel)) return false;
  return left->prefix == right->prefix && left->separator == right->separator &&
         base::toLower(left->extension) == base::toLower(right->extension);
}

// Returns the file alone, or with its other channel, left first whichever was asked for. Trouble
// with the partner is no error: the file is then collected by itself.
std::vector<externalMedia> collectedMediaSourceGroup(const std::string& path, const std::string& realPath) {
  std::vector<externalMedia> alone{{path, realPath}};
  auto stereo = parseStereoCollectedMediaName(base::baseName(path));
  if (!stereo) return alone;
  std::string sibling = base::joinPath(base::dirName(path), stereo->siblingName());
  if (sibling == path) return alone;
  auto siblingReal = realPathOf(sibling);
  if (!siblingReal) return alone;
  auto info = statPath(*siblingReal);
  if (!info.ok() || !info->isRegular()) return alone;
  // The caller named only one file, so the partner found beside it has to pass the sample policy
  // here. An empty refusal means it may be collected.
  if (!sampleCollectionRefusal(*siblingReal, *info).empty()) return alone;
  if (isLeft(stereo->channel)) return {{path, realPath}, {sibling, *siblingReal}};
  return {{sibling, *siblingReal}, {path, realPath}};
}

// A name with nothing before its last dot gets the stem "media", so a numbered ".wav" becomes
// "media_2.wav" and not "_2.wav".
std::pair<std::string, std::string> splitCollectedMediaExt(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot));
  std::string stem(dot == std::string_view::npos ? name : name.substr(0, dot));
  if (base::trimSpace(stem).empty()) stem = "media";
  return {stem, ext};
}

// The project's present files are entered first, so a collected sample cannot take a path that
// already holds different content.
collectedMediaCollector newCollectedMediaCollector(const std::string& root, const std::vector<FileEntry>& files,
                                                   bool storing) {
  collectedMediaCollector c;
  c.root = root;
  c.storing = storing;
  for (const FileEntry& f : files) {
    if (!f.Path.empty() && !f.Blob.empty()) c.targetBlobs[f.Path] = f.Blob;
  }
  return c;
}

// A path is usable when free or when it already holds this very blob, so identical content under
// one name shares one file.
bool collectedMediaCollector::targetCanUse(const std::string& target, const std::string& blob) const {
  auto it = targetBlobs.find(target);
  return it == targetBlobs.end() || it->second == blob;
}

// Tries the plain name, then "_2", "_3" and so on: if kick.wav holds another blob, the result is
// kick_2.wav. The loop ends because the map is finite.
std::string collectedMediaCollector::uniqueCollectedMediaTarget(const std::string& name,
                                                                const std::string& blob) const {
  if (std::string target = collectedTarget(name); targetCanUse(target, blob)) return target;
  auto [stem, ext] = splitCollectedMediaExt(name);
  for (int counter = 2;; ++counter) {
    std::string target = collectedTarget(stem + "_" + std::to_string(counter) + ext);
    if (targetCanUse(target, blob)) return target;
  }
}

// Both channels get the same number, so their names still match: if only Pad_L.wav is taken by
// other content, the pair becomes Pad_2_L.wav and Pad_2_R.wav. Call it only for sources that
// passed collectedMediaSourcesAreStereoPair, because the parsed names are used without a check.
std::vector<std::string> collectedMediaCollector::assignStereoPairTargets(
    const std::vector<collectedMediaSource>& sources) const {
  auto left = parseStereoCollectedMediaName(sources[0].name);
  auto right = parseStereoCollectedMediaName(sources[1].name);
  for (int counter = 1;; ++counter) {
    std::string stem = counter == 1 ? left->prefix : left->prefix + "_" + std::to_string(counter);
    std::string a = collectedTarget(left->nameWithStem(stem));
    std::string b = collectedTarget(right->nameWithStem(stem));
    if (targetCanUse(a, sources[0].blob) && targetCanUse(b, sources[1].blob)) return {a, b};
  }
}

std::vector<std::string> collectedMediaCollector::assignTargets(const std::vector<collectedMediaSource>& sources) const {
  if (collectedMediaSourcesAreStereoPair(sources)) return assignStereoPairTargets(sources);
  std::vector<std::string> targets;
  for (const collectedMediaSource& s : sources) targets.push_back(uniqueCollectedMediaTarget(s.name, s.blob));
  return targets;
}

// The result holds the target of the requested source and only those entries the project does not
// have yet. A stereo partner is collected and remembered in the same call. Both maps change only
// after all hashing has succeeded, so a failure leaves the collector as it was.
base::Result<CollectResult> collectedMediaCollector::collect(const std::string& sourcePath,
                                                             const std::string& realPath) {
  auto source = base::absPath(sourcePath);
  if (!source.ok()) return source.error();
  // A source met before keeps its target and is not hashed again; its entries were handed out the
  // first time.
  if (auto it = sourceTargets.find(*source); it != sourceTargets.end() && !it->second.empty()) {
    return CollectResult{it->second, {}};
  }
  std::vector<externalMedia> group = collectedMediaSourceGroup(*source, realPath);
  std::vector<collectedMediaSource> sources;
  for (const externalMedia& media : group) {
    // Content is read through the resolved path, but the name comes from the path as referenced,
    // so a link keeps its own name.
    auto hashed = hashFileAndMaybeStore(root, media.real, storing);
    if (!hashed.ok()) return hashed.error();
    std::string name = daw::SafeFileStem(base::baseName(media.path));
    if (name.empty()) name = "media";
    sources.push_back({media.path, name, hashed->blob, hashed->info.size});
  }
  std::vector<std::string> targets = assignTargets(sources);
  CollectResult result;
  for (size_t i = 0; i < sources.size(); ++i) {
    sourceTargets[sources[i].source] = targets[i];
    // assignTargets accepts a taken path only for the same blob, so this content is already listed
    // and a second entry would duplicate it.
    if (targetBlobs.count(targets[i]) != 0) continue;
    targetBlobs[targets[i]] = sources[i].blob;
    result.entries.push_back({targets[i], sources[i].blob, sources[i].size, detectKind(targets[i])});
  }
  result.target = sourceTargets[*source];
  return result;
}

// Makes paths from different places comparable: " ././Samples/a.wav" becomes "Samples/a.wav".
// Letter case is kept.
std::string normalizeMediaCollectionPath(std::string_view path) {
  std::string_view p = base::trimSpace(path);
  while (p.substr(0, 2) == "./") p.remove_prefix(2);
  return std::string(p);
}

// Merges the rewrites of all sets, keeping only those that lead into the collected folder. If two
// sets map one old path differently, the later set wins.
MediaCollectionRewrite mediaCollectionRewriteFromRewrites(const FileRewrites* rewrites) {
  MediaCollectionRewrite out;
  if (rewrites == nullptr) return out;
  for (const auto& [set, map] : *rewrites) {
    for (const auto& [oldPath, newPath] : map) {
      std::string target = normalizeMediaCollectionPath(newPath);
      if (!isCollectedMediaPath(target)) continue;
      out.targets.insert(target);
      std::string source = normalizeMediaCollectionPath(oldPath);
      if (!source.empty()) out.sources[source] = target;
    }
  }
  return out;
}

// Returns the target when the change is explained by collecting alone. A clip's sample must have
// moved from a known source to exactly its own target; a switch to another sample stays a real
// change. A removed reference returns the target of its old path, so it and the matching added
// reference count as one sample.
std::optional<std::string> mediaCollectionTargetForSemanticChange(const MediaCollectionRewrite& rewrite,
                                                                  const ableton::SemanticChange& change) {
  if (change.Kind == ableton::kKindClipSetting && change.Setting == ableton::kSettingSample) {
    auto it = rewrite.sources.find(normalizeMediaCollectionPath(change.Before));
    std::string after = normalizeMediaCollectionPath(change.After);
    if (it != rewrite.sources.end() && it->second == after) return after;
    return std::nullopt;
  }
  if (change.Kind != ableton::kKindSampleReference) return std::nullopt;
  if (change.Action == ableton::kActionAdded) {
    std::string after = normalizeMediaCollectionPath(change.After);
    if (rewrite.targets.count(after) != 0) return after;
  } else if (change.Action == ableton::kActionRemoved) {
    auto it = rewrite.sources.find(normalizeMediaCollectionPath(change.Before));
    if (it != rewrite.sources.end()) return it->second;
  }
  return std::nullopt;
}

bool isHexString(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Drops a prefix of twelve hex digits and a dash: "0123456789ab-kick.wav" shows as "kick.wav". The
// length test ensures that some name is left.
std::string collectedMediaDisplayName(std::string_view target) {
  std::string name = base::baseName(base::trimSpace(target));
  if (name.size() > 13 && isHexString(std::string_view(name).substr(0, 12)) && name[12] == '-') {
    return name.substr(13);
  }
  return name;
}

ableton::SemanticChange mediaCollectionSemanticChange(const std::set<std::string>& targets) {
  ableton::SemanticChange change = ableton::mediaCollectionChangeShape();
  int64_t count = static_cast<int64_t>(targets.size());
  change.Text = "Bundled " + std::to_string(count) + (count == 1 ? " sample" : " samples") + " for sharing.";
  change.Count = count;
  for (const std::string& t : targets) change.Samples.push_back(collectedMediaDisplayName(t));
  // The set is ordered by full path, and dropping a prefix can change the order of the names.
  std::sort(change.Samples.begin(), change.Samples.end());
  return change;
}

// Other changes keep their order and the collection sentence goes last. If nothing matches, the
// list is returned as given, so "Bundled 0 samples" cannot appear.
std::vector<ableton::SemanticChange> collapseMediaCollectionSemanticChanges(
    const std::vector<ableton::SemanticChange>& changes, const FileRewrites* rewrites) {
  MediaCollectionRewrite rewrite = mediaCollectionRewriteFromRewrites(rewrites);
  if (rewrite.targets.empty()) return changes;
  std::vector<ableton::SemanticChange> kept;
  std::set<std::string> noted;
  for (const ableton::SemanticChange& change : changes) {
    if (auto target = mediaCollectionTargetForSemanticChange(rewrite, change)) {
      noted.insert(*target);
    } else {
      kept.push_back(change);
    }
  }
  if (noted.empty()) return changes;
  kept.push_back(mediaCollectionSemanticChange(noted));
  return kept;
}

}  // namespace store
