#include "internal/store/restore/left_out_items.h"

#include <fstream>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/scan/project_items.h"

namespace store {

namespace {

// Both regular files with the same bytes: the aside copy is a duplicate of what was written.
bool sameFileBytes(const std::string& a, const std::string& b) {
  base::Result<FileInfo> left = lstatPath(a);
  base::Result<FileInfo> right = lstatPath(b);
  if (!left.ok() || !right.ok() || !left->isRegular() || !right->isRegular() || left->size != right->size) return false;
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  char bx[16384];
  char by[16384];
  while (x && y) {
    x.read(bx, sizeof bx);
    y.read(by, sizeof by);
    if (x.gcount() != y.gcount() || !std::equal(bx, bx + x.gcount(), by)) return false;
  }
  return x.eof() && y.eof();
}

void putBack(const std::string& projectFolder, const std::string& backupFolder, const std::string& relative,
             bool leftOut, std::vector<std::string>& keptAside) {
  const std::string aside = relative.empty() ? backupFolder : base::joinPath(backupFolder, relative);
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(aside, EntryDetail::kKind);
  if (!entries.ok()) {
    if (leftOut) keptAside.push_back(relative);
    return;
  }
  for (const ListedEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (relative.empty() && isStoreItemName(name)) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const bool itemLeftOut = leftOut || isLeftOutOfStatus(path);
    // A file the checkpoint saves had its place taken by the rewrite's own: it stays in the
    // backup, and needs no look (the backup holds a folder's worth of them).
    if (!itemLeftOut && !entry.isDir) continue;
    const std::string from = base::joinPath(backupFolder, path);
    const std::string to = base::joinPath(projectFolder, path);
    base::Result<FileInfo> source = lstatPath(from);
    if (!source.ok()) continue;
    base::Result<FileInfo> target = lstatPath(to);
    if (itemLeftOut && !target.ok() && target.error().is(base::kNotFound)) {
      // Only into a folder the rewrite left: an analysis file of a folder the checkpoint does not
      // have would bring that folder back with nothing else in it.
      base::Result<FileInfo> parent = lstatPath(base::dirName(to));
      if (!parent.ok() || !parent->isDir() || moveProjectItem(from, to)) {
        keptAside.push_back(path);
      } else {
        // Only a kill matters here: what stays in the backup is put back by the next run.
        (void)restoreFaultPoint("in-place:left-out-put-back");
      }
      continue;
    }
    // A folder the rewrite wrote too (the checkpoint's Samples, or its own Backup) is merged.
    if (source->isDir() && target.ok() && target->isDir()) {
      putBack(projectFolder, backupFolder, path, itemLeftOut, keptAside);
      continue;
    }
    if (source->isDir() && !itemLeftOut) {
      putBack(projectFolder, backupFolder, path, false, keptAside);
      continue;
    }
    if (itemLeftOut && !sameFileBytes(from, to)) keptAside.push_back(path);
  }
}

}  // namespace

std::vector<std::string> putBackLeftOutItems(const std::string& projectFolder, const std::string& backupFolder) {
  std::vector<std::string> keptAside;
  if (!backupFolder.empty()) putBack(projectFolder, backupFolder, "", false, keptAside);
  return keptAside;
}

std::string keptAsideNotice(const std::string& backupFolder, const std::vector<std::string>& keptAside) {
  if (keptAside.empty()) return "";
  constexpr size_t kNamed = 3;
  std::string names;
  for (size_t i = 0; i < keptAside.size() && i < kNamed; ++i) names += (i ? ", " : "") + base::quote(keptAside[i]);
  if (keptAside.size() > kNamed) names += " and " + std::to_string(keptAside.size() - kNamed) + " more";
  return "Files your DAW made could not stay in place, because the checkpoint has its own file there or their "
         "folder is gone: " + names + ". They are in \"" + backupFolder + "\".";
}

}  // namespace store
