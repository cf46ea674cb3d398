// Copies of a checkpoint's files made while its objects are still arriving. A download into a
// new folder's store hands over each object as it lands; writers copy it (checked against its
// id, as a restore copies) into a private folder of the store's tmp folder, laid out as in the
// checkpoint, and start the copy's writeback. The restore that follows moves each ready copy
// into place instead of copying the object after the last download, so the copying and most of
// the flushing overlap the downloads.
//
// A copy is used only for the path and object it was made for; anything that failed to copy is
// simply copied by the restore as usual. The folder holds nothing the store relies on: it goes
// when the writer goes, and with the whole new folder when the open fails or is killed.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"
#include "internal/store/scan/file_state_index.h"

namespace store {

// Ready copies for a restore: the folder they lie in and, by checkpoint path, the object each
// copy was written and checked against.
struct ReadyCopies {
  std::string folder;
  std::map<std::string, std::string> blobs;
  // A restore in place: the project folder being replaced. Its files that already hold the
  // checkpoint's content are linked into the stage (never moved: the producer's file stays where
  // it is until the swap), so an unchanged file is neither copied, flushed nor renamed.
  std::string unchangedFrom;
  // What is known of that folder's files (file_state_index.h): a file whose record is the one known
  // with the checkpoint's content is linked without being read.
  const FileStateIndex* unchangedKnown = nullptr;
  // When set, receives the record of each file written or linked by checkpoint path, as it was
  // right after the restore placed it (before anyone else could write it).
  std::map<std::string, FileInfo>* placed = nullptr;
};

// Whether a restore writes this file of the checkpoint by copying its object: sets may be
// rewritten on the way, and paths a restore refuses are never written.
bool restoreCopiesObjectOf(const Commit& commit, const FileEntry& file);

class ReadyCopyWriter {
 public:
  // Writers for the checkpoint's files, copying into a new folder of the store's tmp folder.
  static base::Result<std::unique_ptr<ReadyCopyWriter>> Start(const std::string& projectFolder, const Commit& commit);
  // Stops the writers (a copy under way ends first) and removes the folder with what is left.
  ~ReadyCopyWriter();
  ReadyCopyWriter(const ReadyCopyWriter&) = delete;
  ReadyCopyWriter& operator=(const ReadyCopyWriter&) = delete;

  // The object is in the store: its files are copied soon. Any thread; never waits for a copy.
  void objectArrived(const std::string& id);
  // Waits for the copies of the objects handed over so far; the copies written and checked.
  const ReadyCopies& finish();

 private:
  ReadyCopyWriter(std::string projectFolder, std::string folder, std::map<std::string, std::vector<std::string>> paths);
  void run();
  void copyObject(const std::string& id, const std::vector<std::string>& paths);

  const std::string projectFolder_;
  const std::map<std::string, std::vector<std::string>> pathsByObject_;
  ReadyCopies ready_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::vector<std::thread> writers_;
};

}  // namespace store
