// Which files a set uses from outside its project folder may be bundled into the project's
// "Samples/Collected" (and why not, in words for a notice), and the check for checkpoint paths
// that one case-insensitive or normalising folder would store under one name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/store/records/commit.h"
#include "internal/store/fs/durable.h"

namespace store {

// Files above this size are never bundled; a file of exactly this size is.
inline constexpr int64_t kMaxCollectedSampleSize = 4294967296LL;

// A verdict of a collection rule: collect is set exactly when reason is empty, except for the
// device rule's silent pass-over (no reason, no collection).
struct CollectionVerdict {
  std::string reason;
  bool collect = false;
};

CollectionVerdict sampleCollectionRule(const std::string& realPath, const FileInfo& info);
CollectionVerdict deviceCollectionRule(const std::string& realPath, const FileInfo& info);
std::string sampleCollectionRefusal(const std::string& path, const FileInfo& info);
std::string externalFileRefusal(const std::string& path, const FileInfo& info);
bool inProtectedSampleLocation(const std::string& path);
// The path lies in one of the operating system's own folders (/System, /etc, /usr and the like),
// and not inside the producer's home folder: as root, /root/Music is the producer's own.
bool inSystemFolder(const std::string& path);
// Some component, lower-cased, begins with "ableton live" and ends with ".app".
bool insideLiveApplication(std::string_view path);
// "4 GB" for whole multiples of 1 GiB, else "<n> bytes".
std::string sampleSizeLabel(int64_t bytes);
// The path lies inside the folder (the folder itself included), both compared lower-cased.
bool pathWithinFold(const std::string& folder, const std::string& path);

// NFC, then lower-cased.
std::string checkoutPathKey(std::string_view path);

struct PathCollisionError {
  std::string First;
  std::string Second;
  bool Folder = false;
  std::string Error() const;
};
std::optional<PathCollisionError> checkoutPathCollision(const Commit* commit);
// The position of the next "/" after pos, or -1.
int64_t nextSlash(std::string_view path, int64_t pos);

}  // namespace store
