// Project detection: recognises Ableton Live and FL Studio project folders by what lies at their
// top level, scores them and picks the best. Read-only: folders are listed and modification
// times read; no project file is opened. Symbolic links are never followed.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tamsel {

// A modification time in nanoseconds since 1970; kZeroTime when unknown.
inline constexpr int64_t kZeroTime = INT64_MIN;

struct detectedProject {
  std::string ProjectRoot;  // as walked: the search root joined with the relative path
  std::string Name;
  std::string DAW;          // "ableton" or "fl-studio"
  std::string Source;       // "ableton-project-info", "live-set-folder", "fl-studio-project", or a handoff's
  double Confidence = 0;
  int64_t score = 0;
  int64_t freshestSet = kZeroTime;
};

// The best project folder in or below the roots (at most 6 levels down), if any.
bool detectAbletonProject(const std::vector<std::string>& roots, detectedProject& out);
// Classifies one folder.
bool inspectSupportedProjectRoot(const std::string& path, detectedProject& out);

struct documentCount {
  int64_t newest = kZeroTime;
  int64_t count = 0;
};
documentCount newestAbletonSetInProject(const std::string& root);
documentCount newestProjectDocumentInProject(const std::string& root, const std::string& extension);
int64_t fallbackFreshest(const std::string& root, int64_t t);
double clampConfidence(double x);

bool isIgnoredScanDirName(const std::string& name);
bool shouldSkipOpenProjectDir(const std::string& name);
bool isBadAutoDetectProjectRoot(const std::string& path);

// The DAW whose project the folder is ("ableton", "fl-studio"), or empty.
std::string detectedProjectDAW(const std::string& folder);
// The document to open in a folder.
base::Result<std::string> defaultProjectDocumentPathForDAW(const std::string& root, const std::string& kind);
base::Result<std::string> newestProjectDocumentPath(const std::string& root, const std::string& extension);
// The search below the top level stops after entryLimit entries: a folder that is no project
// (a whole disk, a home folder) must not be walked for minutes.
inline constexpr size_t kDefaultSetSearchEntryLimit = 100000;
base::Result<std::string> defaultAbletonSetPath(const std::string& root, size_t entryLimit = kDefaultSetSearchEntryLimit);
std::string dawKindForExtension(const std::string& extension);
std::string dawDisplayName(const std::string& kind);

// The 404 text of the detection route: with no roots "choose a supported DAW project folder".
base::Error noDetectedProjectError(const std::vector<std::string>& roots);

}  // namespace tamsel
