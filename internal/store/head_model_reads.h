// The head's stored models of the sets a status finds edited, read on a thread of their own while
// the status reads the sets themselves.
//
// The status after an edit compares the set as it is now with the head's stored model of it. In
// a process that keeps head models decoded (the helper) the first such status has to decode that
// model too, which takes about as long as reading the set: one after the other they double the
// wait of the window's first status after a save in the DAW. The two reads share nothing, so the
// head's model is read beside the set instead. A one-shot status keeps its own way (the head's
// model read beside the working model, sharing what did not change, in less memory).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/ableton/model.h"
#include "internal/store/records/commit.h"

namespace store {

// The models read, by the set's path in the head.
using headModelsByPath = std::map<std::string, std::shared_ptr<const ableton::Manifest>>;

class headModelReads {
 public:
  explicit headModelReads(std::string projectFolder);
  // Waits for the reads still running: no thread outlives the scan that started it.
  ~headModelReads();
  headModelReads(const headModelReads&) = delete;
  headModelReads& operator=(const headModelReads&) = delete;

  // Starts reading the head's model of the set at path, when the process keeps head models
  // decoded, the head has a stored model of that set and it is not decoded yet. Reads run one
  // at a time, in the order they were asked for.
  void start(const Commit& head, std::string_view path);
  // Waits for every read; a model that could not be read is left out (the comparison reads it
  // again and reports as it always does).
  headModelsByPath finish();

 private:
  void run();

  std::string folder_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<AbletonSetEntry> queue_;
  bool closed_ = false;
  headModelsByPath models_;
  std::thread worker_;  // started with the first read
};

// In a process that keeps head models decoded: starts reading the head's model of a set the
// status took from the head unread, on the process's one background reader, unless it is decoded
// already. The status of a window just opened answers at once, and the status after the
// producer's first edit then finds the head's model decoded, as it would after any later edit.
// The reader lives as long as the process; reads run one at a time.
void readHeadModelInBackground(const std::string& projectFolder, const AbletonSetEntry& set);

}  // namespace store
