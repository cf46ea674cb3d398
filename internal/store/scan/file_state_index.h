// What the store last learned of each file of a working folder, kept between processes: the file's
// status record (device, inode, size, mode, modification and change time) when its content was
// read, the content's object id and, once a save has found it intact, the status of that object in
// the snapshot library. A save or status that finds a file with the very same record takes its id
// from here instead of reading it, and a save takes the object as stored when the library's file
// also kept its record, so a file left unchanged costs a check of its record and no read.
//
// The record proves the content only if any later write of the file gives it another record. A
// write moves the change time, which the system stamps at its clock's resolution: a file written
// again within the same tick as the record seen keeps that record. So an entry is only ever made
// for a file whose change and modification times lie, when its content was read, more than a
// tick of the coarsest clock in the past (2 seconds where times are whole seconds, as on some
// volumes), and any later write shows. A younger file is read again next time.
//
// The file lives in the folder's own store folder (.tamsel/file-states), is written by rename and
// never flushed: losing it, or finding it damaged (a checksum ends it), only costs reads. An entry
// of another file (a folder copied elsewhere, a file replaced) never matches its record.
#pragma once

#include <map>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/fs/durable.h"

namespace store {

struct KnownFileState {
  FileInfo file;       // the file's record when its content was read
  std::string blob;    // the content's object id
  FileInfo object;     // the library object's record once found intact; invalid when not known
};

class FileStateIndex {
 public:
  // The index of the working folder; empty when there is none or it cannot be read.
  static FileStateIndex load(const std::string& folder);

  // The entry of rel (NFC relative path) when current is the very record it was made with.
  const KnownFileState* match(const std::string& rel, const FileInfo& current) const;

  // Keeps what was learned of rel, when the file's times were settled at readFrom (a time taken
  // before the read that gave blob); otherwise forgets rel. Returns whether it was kept.
  bool learn(const std::string& rel, const KnownFileState& state, base::TimePoint readFrom);
  void forget(const std::string& rel);
  // Keeps only the entries whose paths are in keep.
  template <typename Set>
  void keepOnly(const Set& keep) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (keep.count(it->first) == 0) {
        it = entries_.erase(it);
        changed_ = true;
      } else {
        ++it;
      }
    }
  }

  // Writes the index when it changed; a failure leaves the old file or none, which costs reads only.
  base::Error save(const std::string& folder);

  size_t size() const { return entries_.size(); }
  // Each object id with the record its library file had when it was found intact.
  template <typename Visit>
  void forEachObject(const Visit& visit) const {
    for (const auto& [rel, state] : entries_) {
      if (state.object.valid) visit(state.blob, state.object);
    }
  }

 private:
  std::map<std::string, KnownFileState> entries_;
  bool changed_ = false;
};

// The times of the file lie far enough before t that a later write cannot keep its record.
bool settledAt(const FileInfo& info, base::TimePoint t);

}  // namespace store
