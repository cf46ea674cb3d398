// Bundling the samples a set plays from outside its project folder: each accepted outside file
// gets a place under "Samples/Collected" (the two channels of a split stereo pair under one
// stem), its content is stored, and the checkpoint lists it there. Also the folding of the sample
// changes this causes into one "Bundled N samples for sharing." change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/store/records/commit.h"
#include "internal/store/scan/scanned_project.h"

namespace store {

inline constexpr std::string_view kCollectedMediaFolder = "Samples/Collected";

struct externalMedia {
  std::string path;  // absolute path the sample is referred to by
  std::string real;  // its resolved real path, which is read
};

struct collectedMediaSource {
  std::string source;
  std::string name;
  std::string blob;
  int64_t size = 0;
};

struct stereoCollectedMediaName {
  std::string prefix;
  char separator = ' ';
  char channel = 'L';
  std::string extension;

  std::string siblingName() const;
  std::string nameWithStem(const std::string& stem) const;
};
std::optional<stereoCollectedMediaName> parseStereoCollectedMediaName(std::string_view name);
bool collectedMediaSourcesAreStereoPair(const std::vector<collectedMediaSource>& sources);
std::vector<externalMedia> collectedMediaSourceGroup(const std::string& path, const std::string& realPath);
// (stem, extension); the stem is "media" when blank.
std::pair<std::string, std::string> splitCollectedMediaExt(std::string_view name);

struct CollectResult {
  std::string target;
  std::vector<FileEntry> entries;  // new in this scan
};

class collectedMediaCollector {
 public:
  std::string root;
  bool storing = false;
  std::map<std::string, std::string> targetBlobs;    // project-relative path -> blob there
  std::map<std::string, std::string> sourceTargets;  // absolute source -> target

  base::Result<CollectResult> collect(const std::string& sourcePath, const std::string& realPath);
  std::vector<std::string> assignTargets(const std::vector<collectedMediaSource>& sources) const;
  std::string uniqueCollectedMediaTarget(const std::string& name, const std::string& blob) const;
  std::vector<std::string> assignStereoPairTargets(const std::vector<collectedMediaSource>& sources) const;
  bool targetCanUse(const std::string& target, const std::string& blob) const;
};
collectedMediaCollector newCollectedMediaCollector(const std::string& root, const std::vector<FileEntry>& files,
                                                   bool storing);

// Folding of the sample changes that collection causes.
std::vector<ableton::SemanticChange> collapseMediaCollectionSemanticChanges(
    const std::vector<ableton::SemanticChange>& changes, const FileRewrites* rewrites);
struct MediaCollectionRewrite {
  std::map<std::string, std::string> sources;  // normalised old path -> target
  std::set<std::string> targets;
};
MediaCollectionRewrite mediaCollectionRewriteFromRewrites(const FileRewrites* rewrites);
std::optional<std::string> mediaCollectionTargetForSemanticChange(const MediaCollectionRewrite& rewrite,
                                                                  const ableton::SemanticChange& change);
ableton::SemanticChange mediaCollectionSemanticChange(const std::set<std::string>& targets);
std::string collectedMediaDisplayName(std::string_view target);
std::string normalizeMediaCollectionPath(std::string_view path);
bool isHexString(std::string_view text);

}  // namespace store
