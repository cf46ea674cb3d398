#include "internal/store/restore/planned_folder.h"

#include <sys/stat.h>

#include <set>

#include "internal/base/path_text.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/scan/change_lists.h"

namespace store {

namespace {

// Visits every entry under folder with its relative path, leaving out the store items of the top
// level and whatever status never reports (Live's analysis files and Backup copies, system
// files): the DAW rewrites those on its own, and a pull must not stop for them.
template <class Visit>
base::Error walkEntries(const std::string& folder, const std::string& relative, const Visit& visit) {
  const std::string dir = relative.empty() ? folder : base::joinPath(folder, relative);
  // Each entry's status is read relative to its open folder, not through its whole path again.
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(dir, EntryDetail::kStatus);
  if (!entries.ok()) return entries.error();
  for (const ListedEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (relative.empty() && isStoreItemName(name)) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (isLeftOutOfStatus(path)) continue;
    base::Result<FileInfo> info = entry.info.valid ? base::Result<FileInfo>(entry.info)
                                                   : lstatPath(base::joinPath(folder, path));
    // An entry removed while the walk runs is not one that appeared.
    if (!info.ok() && info.error().is(base::kNotFound)) continue;
    if (!info.ok()) return info.error();
    visit(path, *info);
    if (info->isDir()) {
      if (base::Error err = walkEntries(folder, path, visit)) return err;
    }
  }
  return {};
}

std::string topItemName(const std::string& path) { return path.substr(0, path.find('/')); }

PlannedItem plannedItem(const FileInfo& info) {
  PlannedItem item;
  item.type = info.mode & S_IFMT;
  if (!info.isDir()) {
    item.size = info.size;
    item.mtimeSec = info.mtimeSec;
    item.mtimeNsec = info.mtimeNsec;
  }
  return item;
}

}  // namespace

base::Result<PlannedFolder> PlanFolderItems(const std::string& folder) {
  PlannedFolder plan;
  base::Error err = walkEntries(folder, "", [&](const std::string& path, const FileInfo& info) {
    plan.items[path] = plannedItem(info);
  });
  if (err) return err;
  return plan;
}

base::Result<std::vector<std::string>> ItemsChangedSincePlan(const std::string& folder, const PlannedFolder& plan,
                                                             const PlanTimes& times) {
  std::vector<std::string> changed;
  std::set<std::string> present;
  base::Error err = walkEntries(folder, "", [&](const std::string& path, const FileInfo& info) {
    present.insert(path);
    auto planned = plan.items.find(path);
    const PlannedItem now = plannedItem(info);
    const bool compareTimes = times.compare && (times.newTimes.empty() || !times.newTimes.count(topItemName(path)));
    const bool same = planned != plan.items.end() && planned->second.type == now.type &&
                      planned->second.size == now.size &&
                      (!compareTimes || (planned->second.mtimeSec == now.mtimeSec &&
                                         planned->second.mtimeNsec == now.mtimeNsec));
    if (!same) changed.push_back(path);
  });
  if (err) return err;
  // A removal is the producer's change too: a rewrite would bring the file back.
  for (const auto& [path, item] : plan.items) {
    if (present.count(path) == 0) changed.push_back(path);
  }
  return changed;
}

base::Error RefuseItemsChangedSincePlan(const std::string& folder, const PlannedFolder& plan, const PlanTimes& times) {
  base::Result<std::vector<std::string>> changed = ItemsChangedSincePlan(folder, plan, times);
  if (!changed.ok()) return changed.error();
  if (changed->empty()) return {};
  // A folder that appeared or went says where its files are: they are not named one by one.
  std::vector<std::string> shown;
  std::set<std::string> shownSet;
  auto insideShown = [&](const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (shownSet.count(path.substr(0, slash)) != 0) return true;
    }
    return false;
  };
  for (const std::string& path : *changed) {
    if (insideShown(path)) continue;
    shown.push_back(path);
    shownSet.insert(path);
  }
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < shown.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + shown[i];
  if (shown.size() > kNamed) names += " and " + std::to_string(shown.size() - kNamed) + " more";
  return base::Error::New("Files in the project folder changed while it was being rewritten: " + names + ".",
                          &kFolderChangedSincePlan);
}

}  // namespace store
