/*
 * Keeps the index in memory as a map from relative path to known state, and on disk as a header,
 * length-prefixed records and a closing checksum. A caller loads it, asks match before reading a
 * file, reports what it read through learn or forget, and saves at the end. Changes to the map set
 * changed_, which decides whether save writes at all. Loading gives either the complete index or
 * an empty one.
 */
#include "internal/store/scan/file_state_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/objects/file_hash_cache.h"

namespace store {

namespace file_state_index_detail {

// Compared as a whole on load, number included, so a file that starts with another number is
// ignored.
constexpr std::string_view kHeader = "pelmo-file-states 1\n";
constexpr std::string_view kTrailer = "end ";
// Must agree with the list in putNumbers and with the positions takeInfo reads.
constexpr size_t kNumbers = 9;  // of one record: valid, size, mode, device, inode, mtime s/ns, ctime s/ns

// Times of whole seconds (a nanosecond part of 0) say the volume keeps no finer ones, and some
// keep 2-second steps; finer times are stamped from a clock that ticks at least every 10 ms.
constexpr auto kCoarseTick = std::chrono::seconds(2);
constexpr auto kFineTick = std::chrono::milliseconds(100);

std::string indexPath(const std::string& folder) {
  return base::joinPath(base::joinPath(folder, kStoreDirName), "file-states");
}

void putNumbers(std::string& out, const FileInfo& info) {
  // A 64-bit number takes at most 20 characters with its sign, and one more for the blank, so the
  // buffer cannot run out.
  char buffer[kNumbers * 21];
  char* at = buffer;
  // The order is the file format. Unsigned values pass through int64_t and are cast back on
  // reading, so an inode of 2^64 - 1 is written as -1 and returns unchanged.
  for (int64_t n : {int64_t{info.valid ? 1 : 0}, info.size, static_cast<int64_t>(info.mode),
                    static_cast<int64_t>(info.device), static_cast<int64_t>(info.inode), info.mtimeSec,
                    info.mtimeNsec, info.ctimeSec, info.ctimeNsec}) {
    at = std::to_chars(at, buffer + sizeof buffer, n).ptr;
    *at++ = ' ';
  }
  out.append(buffer, static_cast<size_t>(at - buffer));
}

// Reads one number followed by sep from text at pos.
bool takeNumber(std::string_view text, size_t& pos, int64_t& out, char sep) {
  const char* begin = text.data() + pos;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, out);
  // Refuses text that is no number, a number too large for 64 bits and a missing separator; the
  // end is tested before the character there is read.
  if (ec != std::errc() || ptr == end || *ptr != sep) return false;
  pos = static_cast<size_t>(ptr - text.data()) + 1;
  return true;
}

// Fills info only once all nine numbers are read. On failure pos may already have moved, so the
// caller has to give up on the text.
bool takeInfo(std::string_view text, size_t& pos, FileInfo& info) {
  int64_t n[kNumbers];
  for (int64_t& value : n) {
    if (!takeNumber(text, pos, value, ' ')) return false;
  }
  info.valid = n[0] == 1;
  info.size = n[1];
  info.mode = static_cast<mode_t>(n[2]);
  info.device = static_cast<uint64_t>(n[3]);
  info.inode = static_cast<uint64_t>(n[4]);
  info.mtimeSec = n[5];
  info.mtimeNsec = n[6];
  info.ctimeSec = n[7];
  info.ctimeNsec = n[8];
  return true;
}

int64_t nanosOf(int64_t sec, int64_t nsec) { return sec * 1'000'000'000 + nsec; }

}  // namespace file_state_index_detail

// Both times must lie strictly before t less one tick. With whole-second times of 100 s, t = 101 s
// gives a limit of 99 s and fails, while t = 103 s gives 101 s and passes.
bool settledAt(const FileInfo& info, base::TimePoint t) {
  using namespace file_state_index_detail;
  if (!info.valid) return false;
  // One nonzero nanosecond part is enough to show that the volume keeps finer times.
  const bool wholeSeconds = info.mtimeNsec == 0 && info.ctimeNsec == 0;
  const std::chrono::nanoseconds tick = wholeSeconds ? std::chrono::nanoseconds(kCoarseTick) : kFineTick;
  const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>((t - tick).time_since_epoch()).count();
  return nanosOf(info.mtimeSec, info.mtimeNsec) < limit && nanosOf(info.ctimeSec, info.ctimeNsec) < limit;
}

FileStateIndex FileStateIndex::load(const std::string& folder) {
  using namespace file_state_index_detail;
  FileStateIndex index;
  base::Result<std::string> read = readFileBytes(indexPath(folder));
  if (!read.ok()) return index;
  const std::string_view text = *read;
  // The checksum line ends the file: a file cut short or damaged is not used at all.
  const size_t trailer = text.rfind(kTrailer);
  // The last match is taken as the trailer, so the same letters inside a path do no harm; it may
  // not begin inside the header.
  if (!text.starts_with(kHeader) || trailer == std::string_view::npos || trailer < kHeader.size()) return index;
  base::Sha256 digest;
  digest.update(text.substr(0, trailer));
  // Compares everything up to the end of the file, so bytes added after the checksum line are
  // refused too.
  if (text.substr(trailer) != std::string(kTrailer) + digest.finishHex() + "\n") return index;
  // Collected apart from the index, so a record that fails halfway leaves the returned index empty
  // and not half filled.
  std::map<std::string, KnownFileState> entries;
  size_t pos = kHeader.size();
  while (pos < trailer) {
    KnownFileState state;
    int64_t blobSize = 0;
    int64_t pathSize = 0;
    // Negative lengths are refused before the casts. Each length is then at most 2^63 - 1, so
    // their sum plus one for the newline cannot wrap.
    if (!takeInfo(text, pos, state.file) || !takeInfo(text, pos, state.object) ||
        !takeNumber(text, pos, blobSize, ' ') || !takeNumber(text, pos, pathSize, ' ') || blobSize < 0 ||
        pathSize < 0 || static_cast<uint64_t>(blobSize) + static_cast<uint64_t>(pathSize) + 1 > trailer - pos) {
      return index;
    }
    state.blob.assign(text.substr(pos, static_cast<size_t>(blobSize)));
    pos += static_cast<size_t>(blobSize);
    // Taken by length and not up to a separator, so a path may hold blanks or newlines.
    std::string rel(text.substr(pos, static_cast<size_t>(pathSize)));
    pos += static_cast<size_t>(pathSize);
    if (text[pos] != '\n') return index;
    ++pos;
    entries[std::move(rel)] = std::move(state);
  }
  index.entries_ = std::move(entries);
  return index;
}

// The pointer leads into the map and is good only until that entry is erased or the index goes
// away.
const KnownFileState* FileStateIndex::match(const std::string& rel, const FileInfo& current) const {
  auto it = entries_.find(rel);
  if (it == entries_.end() || !sameFileVersion(it->second.file, current)) return nullptr;
  return &it->second;
}

bool FileStateIndex::learn(const std::string& rel, const KnownFileState& state, base::TimePoint readFrom) {
  if (state.blob.empty() || !state.file.isRegular() || !settledAt(state.file, readFrom)) {
    // An older entry goes as well, so a refused state does not leave an earlier id behind.
    forget(rel);
    return false;
  }
  auto it = entries_.find(rel);
  // Nothing new was learned, so changed_ stays as it is and save need not write. A state without
  // an object record does not wipe one already known here.
  if (it != entries_.end() && it->second.blob == state.blob && sameFileVersion(it->second.file, state.file) &&
      (!state.object.valid || sameFileVersion(it->second.object, state.object))) {
    return true;
  }
  entries_[rel] = state;
  changed_ = true;
  return true;
}

void FileStateIndex::forget(const std::string& rel) {
  if (entries_.erase(rel) != 0) changed_ = true;
}

base::Error FileStateIndex::save(const std::string& folder) {
  using namespace file_state_index_detail;
  if (!changed_) return {};
  std::string text(kHeader);
  for (const auto& [rel, state] : entries_) {
    putNumbers(text, state.file);
    putNumbers(text, state.object);
    text += std::to_string(state.blob.size()) + " " + std::to_string(rel.size()) + " ";
    text += state.blob;
    text += rel;
    text += '\n';
  }
  // Covers the header and all records but not the trailer, the same range load hashes.
  base::Sha256 digest;
  digest.update(text);
  text += std::string(kTrailer) + digest.finishHex() + "\n";

  // The temporary is made in the target's own folder, so the rename stays on one volume and
  // replaces the old index in one step.
  const std::string target = indexPath(folder);
  // The store's record temporaries, which its cleanup removes when a killed writer leaves one.
  base::Result<TempFile> created =
      createTempFile(base::dirName(target), kRecordTempName.prefix, kRecordTempName.suffix, 0600);
  if (!created.ok()) return created.error();
  const int fd = created->fd;
  const std::string& temp = created->path;
  base::Error err;
  // A write may take only part of the text, so the loop goes on from the bytes written; an
  // interrupted call is repeated from the same place.
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Error::FromErrno(errno, "write", temp);
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Runs after a failed write too, to release the descriptor, but the first error is the one kept.
  if (::close(fd) != 0 && !err) err = base::Error::FromErrno(errno, "close", temp);
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = base::Error::FromErrno(errno, "rename", temp);
  // changed_ stays set on failure, so a later save tries again.
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  changed_ = false;
  return {};
}

}  // namespace store
