#include "internal/store/restore/ready_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/journal.h"
#include "internal/store/scan/project_items.h"

namespace store {

namespace {

// Copying mostly waits for the disk and for the hash that checks each copy, while the downloads
// wait for the network: two writers keep up with them without taking their processor.
constexpr size_t kReadyCopyWriters = 2;

}  // namespace

bool restoreCopiesObjectOf(const Commit& commit, const FileEntry& file) {
  if (!validDownloadPath(file.Path)) return false;
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) {
      if (set.Path == file.Path && set.Blob == file.Blob) return false;
    }
  }
  return true;
}

base::Result<std::unique_ptr<ReadyCopyWriter>> ReadyCopyWriter::Start(const std::string& projectFolder,
                                                                     const Commit& commit) {
  // A restore leaves out what lies in a store folder deeper in the tree: so do the copies.
  const Commit restored = withoutNestedStoreEntries(commit);
  std::map<std::string, std::vector<std::string>> paths;
  if (restored.Files) {
    for (const FileEntry& file : *restored.Files) {
      if (restoreCopiesObjectOf(restored, file)) paths[file.Blob].push_back(file.Path);
    }
  }
  const std::string tmp = restoreTmpFolder(projectFolder);
  if (base::Error err = mkdirAll(tmp, 0755)) return err;
  base::Result<std::string> folder = makePatternFolder(tmp, "ready-copies-*");
  if (!folder.ok()) return folder.error();
  std::unique_ptr<ReadyCopyWriter> writer(new ReadyCopyWriter(projectFolder, *folder, std::move(paths)));
  for (size_t i = 0; i < kReadyCopyWriters; ++i) writer->writers_.emplace_back([w = writer.get()] { w->run(); });
  return writer;
}

ReadyCopyWriter::ReadyCopyWriter(std::string projectFolder, std::string folder,
                                 std::map<std::string, std::vector<std::string>> paths)
    : projectFolder_(std::move(projectFolder)), pathsByObject_(std::move(paths)) {
  ready_.folder = std::move(folder);
}

ReadyCopyWriter::~ReadyCopyWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.clear();  // copies nobody waits for any more
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& writer : writers_) writer.join();
  (void)removeAll(ready_.folder);
}

void ReadyCopyWriter::objectArrived(const std::string& id) {
  if (!pathsByObject_.count(id)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return;
    queue_.push_back(id);
  }
  wake_.notify_one();
}

const ReadyCopies& ReadyCopyWriter::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& writer : writers_) writer.join();
  writers_.clear();
  return ready_;
}

void ReadyCopyWriter::run() {
  for (;;) {
    std::string id;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      id = std::move(queue_.front());
      queue_.pop_front();
    }
    copyObject(id, pathsByObject_.at(id));
  }
}

void ReadyCopyWriter::copyObject(const std::string& id, const std::vector<std::string>& paths) {
  // The object as a restore finds it: a copy is only ever made from a checked object.
  base::Result<std::string> object = verifiedObjectPath(projectFolder_, id);
  if (!object.ok()) return;
  for (const std::string& path : paths) {
    const std::string target = base::joinPath(ready_.folder, path);
    if (mkdirAll(base::dirName(target), 0755)) continue;
    // A path met twice (an object reported again) or a name the file system takes for another
    // path's (letter case): the first copy stays, and the restore copies the other itself.
    if (copyNewObjectFile(*object, target, id)) continue;
    // The restore flushes every file it writes: started now, that flush finds the copy on disk.
    if (const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      platform::startWriteback(fd, 0, 0);
      ::close(fd);
    }
    if (restoreFaultPoint("new-folder:ready-copy-written")) {
      (void)::unlink(target.c_str());
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ready_.blobs[path] = id;
  }
}

}  // namespace store
