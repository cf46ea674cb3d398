#include "internal/store/restore/planned_folder.h"

#include <sys/stat.h>

#include "internal/base/path_text.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// Visits every entry under folder (store items of the top level left out) with its relative path.
template <class Visit>
base::Error walkEntries(const std::string& folder, const std::string& relative, const Visit& visit) {
  const std::string dir = relative.empty() ? folder : base::joinPath(folder, relative);
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dir);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    if (relative.empty() && isStoreItemName(name)) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    base::Result<FileInfo> info = lstatPath(base::joinPath(folder, path));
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
                                                             bool compareTimes) {
  std::vector<std::string> changed;
  base::Error err = walkEntries(folder, "", [&](const std::string& path, const FileInfo& info) {
    auto planned = plan.items.find(path);
    const PlannedItem now = plannedItem(info);
    const bool same = planned != plan.items.end() && planned->second.type == now.type &&
                      planned->second.size == now.size &&
                      (!compareTimes || (planned->second.mtimeSec == now.mtimeSec &&
                                         planned->second.mtimeNsec == now.mtimeNsec));
    if (!same) changed.push_back(path);
  });
  if (err) return err;
  return changed;
}

base::Error RefuseItemsChangedSincePlan(const std::string& folder, const PlannedFolder& plan, bool compareTimes) {
  base::Result<std::vector<std::string>> changed = ItemsChangedSincePlan(folder, plan, compareTimes);
  if (!changed.ok()) return changed.error();
  if (changed->empty()) return {};
  // A new folder's files follow it in the list: the folder alone says where they are.
  std::vector<std::string> shown;
  for (const std::string& path : *changed) {
    if (!shown.empty() && path.starts_with(shown.back() + "/")) continue;
    shown.push_back(path);
  }
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < shown.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + shown[i];
  if (shown.size() > kNamed) names += " and " + std::to_string(shown.size() - kNamed) + " more";
  return base::Error::New("Files in the project folder changed while it was being rewritten: " + names + ".",
                          &kFolderChangedSincePlan);
}

}  // namespace store
