// restore_driver: runs the store's restores that have no tamsel command, by hand or from a
// benchmark script.
//
//   restore_driver in-place <project-folder> <checkpoint> [ref]
//       replaces the folder's contents with the checkpoint; prints where the previous contents
//       went and how long staging (copying the checkpoint out of the library) and replacing
//       (moving items, journal writes, finishing) took
//   restore_driver convert <project-folder> <checkpoint> <ableton|fl-studio> [ref]
//       converts the checkpoint into the other DAW's project in place
//   restore_driver export <project-folder> <checkpoint> <ableton|fl-studio> <destination> [ref]
//       the same into a new folder
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/quote.h"
#include "internal/store/fs/durable.h"
#include "internal/store/init.h"
#include "internal/store/project_folder.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/daw_conversion.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/restore/new_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  restore_driver in-place <project-folder> <checkpoint> [ref]\n"
               "  restore_driver convert <project-folder> <checkpoint> <ableton|fl-studio> [ref]\n"
               "  restore_driver export <project-folder> <checkpoint> <ableton|fl-studio> <destination> [ref]\n");
  return 2;
}

int fail(const base::Error& err) {
  std::fprintf(stderr, "restore_driver: %s\n", err.message().c_str());
  return 1;
}

// The project a folder belongs to, opened, as the command line finds it: a folder of a project is
// answered for by that project (and named), and a folder without a history gets no store.
base::Result<std::string> openProject(const std::string& folder) {
  base::Result<std::string> root = store::ProjectFolderFor(folder, store::ProjectFolderUse::open);
  if (!root.ok()) return root.error();
  base::Result<std::string> given = store::absDir(folder);
  if (given.ok() && *given != *root) std::printf("Project: %s\n", base::escapeControls(*root).c_str());
  if (base::Error err = store::Init(*root)) return err;
  return root;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int inPlace(const std::string& folder, const std::string& reference, const std::string& ref) {
  auto started = Clock::now();
  base::Result<std::string> root = openProject(folder);
  if (!root.ok()) return fail(root.error());
  base::Result<store::Commit> commit = store::ResolveCommit(*root, reference);
  if (!commit.ok()) return fail(commit.error());
  Clock::duration staging{};
  // The stage step of store::RestoreInPlace, timed: it also records the sets it wrote, without
  // which the untouched restore would read as a modified set.
  store::StageStep stage = [&](const std::string& stageFolder, store::InPlaceStage& staged) -> base::Error {
    auto t = Clock::now();
    base::Error err = store::stageCheckpoint(*root, commit->ID, stageFolder, nullptr, staged);
    staging = Clock::now() - t;
    return err;
  };
  store::ReplaceResult result = store::replaceProjectInPlace(*root, ref, "restore-stage-*", stage);
  if (result.error) return fail(result.error);
  Clock::duration total = Clock::now() - started;
  std::printf("Restored checkpoint %s in place; the previous contents are in %s\n", commit->ID.c_str(),
              base::escapeControls(result.backupPath).c_str());
  if (!result.conflictPath.empty()) {
    std::printf("Files that were in the way are in %s\n", base::escapeControls(result.conflictPath).c_str());
  }
  const std::string keptAside = store::keptAsideNotice(result.backupPath, result.keptAside);
  if (!keptAside.empty()) std::printf("%s\n", base::escapeControls(keptAside).c_str());
  std::printf("total %.3f s: staging (copy) %.3f s, replacing (move) %.3f s\n", seconds(total), seconds(staging),
              seconds(total - staging));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "in-place" && (args.size() == 3 || args.size() == 4)) {
    return inPlace(args[1], args[2], args.size() == 4 ? args[3] : "");
  }
  if (command == "convert" && (args.size() == 4 || args.size() == 5)) {
    base::Result<std::string> root = openProject(args[1]);
    if (!root.ok()) return fail(root.error());
    auto done = store::ApplyCloudCheckoutInPlaceForDAW(*root, args[2], args.size() == 5 ? args[4] : "", args[3]);
    if (!done.ok()) return fail(done.error());
    std::printf("Converted: %s\nDocument: %s\nPrevious contents: %s\n", done->Converted ? "yes" : "no",
                done->DocumentPath.c_str(), done->BackupPath.c_str());
    return 0;
  }
  if (command == "export" && (args.size() == 5 || args.size() == 6)) {
    base::Result<std::string> root = openProject(args[1]);
    if (!root.ok()) return fail(root.error());
    auto done = store::ExportCloudCheckoutForDAW(*root, args[2], args[4], args.size() == 6 ? args[5] : "", args[3]);
    if (!done.ok()) return fail(done.error());
    std::printf("Converted: %s\nDocument: %s\n", done->Converted ? "yes" : "no", done->DocumentPath.c_str());
    return 0;
  }
  return usage();
}
