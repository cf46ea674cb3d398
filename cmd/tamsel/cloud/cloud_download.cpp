#include "cmd/tamsel/cloud/cloud_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cmd/tamsel/cloud/cloud_download_receipt.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/object_id.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/restore/fault_points.h"

namespace tamsel {

namespace {

// The reply was longer than planned; the download stops at the first extra byte.
inline constexpr base::ErrorKind kLongerThanPlanned{"cloud download longer than planned"};

base::Error flushFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", dir);
  int err = store::platform::injectedFault(store::platform::FaultPoint::kDownloadFolderSync);
  if (err == 0) err = store::platform::fullSync(fd);
  close(fd);
  if (err != 0) return base::Error::FromErrno(err, "sync", dir);
  return {};
}

base::Error writeChunk(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Objects whose identifier is the hash of their raw bytes (every kind but the JSON records, which
// are checked in their parsed form): these are hashed as they arrive instead of read back.
bool hashedAsReceived(const std::string& kind) {
  return kind != "manifest" && kind != "session-manifest" && kind != "checkpoint";
}

constexpr std::string_view kDownloadPrefix = ".download-";

// Removes the download files of one folder tree last written before the time, looking at most
// depth folders down and never through a link.
void sweepDownloadFiles(const std::string& root, int depth, std::filesystem::file_time_type writtenBefore) {
  // A folder that cannot be read is left as it is: the sweep is upkeep, and the next one retries.
  // The listing's own types tell the folders: a library of many objects costs no query of each.
  base::Result<std::vector<store::ListedEntry>> entries = store::sortedDirectoryEntries(root, store::EntryDetail::kKind);
  if (!entries.ok()) return;
  for (const store::ListedEntry& entry : *entries) {
    const std::string path = base::joinPath(root, entry.name);
    if (entry.isDir) {
      if (depth > 0) sweepDownloadFiles(path, depth - 1, writtenBefore);
      continue;
    }
    if (!entry.name.starts_with(kDownloadPrefix)) continue;
    if (base::Result<store::FileInfo> info = store::lstatPath(path); !info.ok() || !info->isRegular()) continue;
    std::error_code ec;
    if (std::filesystem::last_write_time(path, ec) < writtenBefore && !ec) std::filesystem::remove(path, ec);
  }
}

CloudTransferFailure plain(base::Error err) { return CloudTransferFailure{std::move(err), 0, false, false}; }

// Bytes that are not the object: one line for whoever reads the helper's errors, one sentence for
// the producer.
base::Error verificationFailed(const pluginCloudUpload& object, const base::Error& mismatch) {
  std::cerr << "cloud download verification failed for " << object.Kind << " " << store::shortCheckpointID(object.ID)
            << ": " << mismatch.message() << "\n";
  return base::Error::New(
      "Pelmo could not verify that cloud snapshot. Try again, then update Pelmo on both computers if it keeps "
      "happening.");
}

// A downloaded checkpoint record as decoded and as checked, for the record cache.
struct checkedRecord {
  std::shared_ptr<const store::Commit> decoded;
  std::shared_ptr<const store::Commit> checked;
};

// A checkpoint record enters the store only when the store can read it as its own history:
// a record whose id matches its bytes may still name "../x" or a malformed object id, and once
// among the records it would stop every later pull and save. With kept, the record read.
base::Error checkRecordContent(const pluginCloudUpload& object, const std::string& path,
                               checkedRecord* kept = nullptr) {
  if (object.Kind != "checkpoint") return {};
  store::checkpointRecordCache& records = store::processCheckpointRecordCache();
  // A record checked at this place by this process, its file unchanged since, is not read again.
  if (base::Result<store::FileInfo> status = store::lstatPath(path); status.ok() && status->isRegular()) {
    std::shared_ptr<const store::Commit> known = records.find(path, *status, true);
    if (known && known->ID == object.ID) return {};
  }
  base::Result<std::string> bytes = store::readFileBytes(path);
  if (!bytes.ok()) return bytes.error();
  records.countVerification();
  base::Result<store::Commit> decoded = store::decodedVerifiedCheckpointRecord(*bytes, object.ID, path);
  // Bytes that do not hash to the id are a failed download, as for every other kind.
  if (!decoded.ok() && decoded.error().is(store::kCheckpointRecordUnverified)) {
    return verificationFailed(object, decoded.error());
  }
  if (decoded.ok()) records.countDecode();
  base::Result<store::Commit> record = decoded.ok() ? store::checkedCheckpointRecord(*decoded, object.ID) : decoded;
  if (record.ok()) {
    if (kept) *kept = {std::make_shared<const store::Commit>(std::move(decoded).value()),
                       std::make_shared<const store::Commit>(std::move(record).value())};
    return {};
  }
  return base::Error::Wrap("Pelmo refused cloud snapshot " + store::shortCheckpointID(object.ID) +
                               " because its record is not safe to keep: " + record.error().message(),
                           record.error());
}

CloudTransferFailure retryable(const std::string& message, const base::Error& cause) {
  base::Error err = base::Error::Wrap(message, cause);
  return CloudTransferFailure{base::Error::Wrap(message, err, &kCloudTransferRetryable), 0, true, false};
}

// Writeback of a download's bytes starts every few megabytes as they arrive, so the flush
// before the object is moved into place waits only for the last of them.
constexpr int64_t kWritebackStep = int64_t{4} << 20;

// A fetched object in its temporary file, of the planned size (and, for the kinds hashed as they
// arrive, matching its identifier), waiting to be flushed and moved into place. Until it is
// placed it is removed, and the object reported as failed, when it goes.
struct Arrival {
  const CloudDownloadOptions& options;
  pluginCloudUpload object;
  std::string target;
  int fd = -1;
  std::string tmpPath;
  // The target's folder was flushed into its parent when it was made (the library's folders are).
  bool folderKept = false;
  // The object cache's root, found once for the batch (null: looked up for each receipt).
  const std::string* cacheRoot = nullptr;
  bool placed = false;

  Arrival(const CloudDownloadOptions& o, pluginCloudUpload planned, std::string at, int file, std::string temp)
      : options(o), object(std::move(planned)), target(std::move(at)), fd(file), tmpPath(std::move(temp)) {}
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  ~Arrival() {
    if (fd >= 0) close(fd);
    unlink(tmpPath.c_str());  // nothing left after a successful rename
    if (!placed && options.onFailed) options.onFailed(object);
  }
};

// Where a downloaded object goes: the snapshot library (a library-only download takes only
// blobs), else where the store keeps objects of its kind.
base::Result<std::string> downloadTarget(const pluginCloudUpload& object, const std::string& destination,
                                         const CloudDownloadOptions& options) {
  if (!options.libraryOnly) {
    return store::CloudObjectDownloadPath(destination, store::CloudObject{object.ID, object.Kind, object.Size, "", ""});
  }
  if (object.Kind != "blob") return base::Error::New("only original blobs belong in the snapshot library");
  if (!store::validObjectID(object.ID)) return base::Error::New("invalid cloud object ID");
  return store::ProjectObjectLibraryPath(destination, object.ID);
}

// The file at the target is the object already: of its size, verified, and (a record) safe.
bool presentObjectAccepted(const pluginCloudUpload& object, const std::string& target, const std::string* cacheRoot) {
  const store::CloudObject atTarget{object.ID, object.Kind, object.Size, target, ""};
  base::Result<store::FileInfo> present = store::statPath(target);
  return present.ok() && present->isRegular() && present->size == object.Size &&
         verifyDownloadedCloudObject(atTarget, cacheRoot).ok() && !checkRecordContent(object, target);
}

// A download's body as it arrives into its temporary file: at most one byte more than planned
// (enough to know the reply is too long), hashed as it comes for the kinds checked that way, and
// written back every few megabytes.
struct bodyReceiver {
  const pluginCloudUpload& object;
  const CloudDownloadOptions& options;
  const Arrival& file;
  const bool hashing = hashedAsReceived(object.Kind);
  int64_t copied = 0;
  int64_t writebackFrom = 0;
  bool started = false;
  base::Sha256 digest;

  base::Error receive(std::string_view chunk) {
    started = true;
    const int64_t room = object.Size + 1 - copied;
    const size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(chunk.size())));
    if (base::Error err = writeChunk(file.fd, chunk.substr(0, take), file.tmpPath)) return err;
    if (hashing) digest.update(chunk.substr(0, take));
    copied += static_cast<int64_t>(take);
    if (copied - writebackFrom >= kWritebackStep) {
      store::platform::startWriteback(file.fd, writebackFrom, copied - writebackFrom);
      writebackFrom = copied;
    }
    if (options.onBytes) options.onBytes(object, std::min(copied, object.Size));
    if (copied > object.Size) return base::Error::New(kLongerThanPlanned.name, &kLongerThanPlanned);
    return {};
  }

  // Once the reply ended well: its bytes are the planned object's (a short one is tried again).
  CloudTransferFailure check() {
    if (copied != object.Size) {
      base::Error err = base::Error::New("cloud download size does not match the checkpoint");
      if (copied < object.Size) {
        return CloudTransferFailure{base::Error::Wrap(err.message(), err, &kCloudTransferRetryable), 0, true, false};
      }
      return plain(err);
    }
    if (hashing) {
      const std::string got = "sha256:" + digest.finishHex();
      if (got != object.ID) {
        return plain(verificationFailed(object, base::Error::New(object.Kind + " checksum mismatch: got " + got)));
      }
    }
    return {};
  }
};

// A download whose request failed: cancelled, tried again when the connection failed or stalled,
// else failed for good (a reply longer than planned, a local file that could not be written).
CloudTransferFailure failedDownload(const store::Context& ctx, const base::Error& err, bool bodyStarted) {
  if (err.is(kLongerThanPlanned)) return plain(base::Error::New("cloud download size does not match the checkpoint"));
  if (ctx.err() || isCloudSyncCancelledError(err)) return plain(ctx.err() ? ctx.err() : errCloudSyncCanceled());
  if (err.is(kCloudHTTPSendError) || err.is(kCloudTransferIdleTimeout)) {
    return retryable((bodyStarted ? "download interrupted: " : "download failed: ") + sanitizedUploadError(err), err);
  }
  return plain(err);
}

// Fetches one object into a temporary file beside its target. Gives no arrival when the present
// file was accepted (and reported complete).
CloudTransferFailure fetchOnce(const store::Context& ctx, const pluginCloudUpload& object,
                               const std::string& destination, const CloudDownloadOptions& options,
                               const std::string* cacheRoot, std::unique_ptr<Arrival>& arrival) {
  arrival.reset();
  if (object.Size < 0 || object.Size == std::numeric_limits<int64_t>::max()) {
    return plain(base::Error::New("invalid cloud object size"));
  }
  base::Result<std::string> target = downloadTarget(object, destination, options);
  if (!target.ok()) return plain(target.error());
  bool handedOver = false;
  struct ReportFailure {
    const CloudDownloadOptions& options;
    const pluginCloudUpload& object;
    bool& handedOver;
    ~ReportFailure() {
      if (!handedOver && options.onFailed) options.onFailed(object);
    }
  } reportFailure{options, object, handedOver};

  if (presentObjectAccepted(object, *target, cacheRoot)) {
    handedOver = true;
    if (options.onComplete) options.onComplete(object, true);
    return {};
  }
  if (CloudTransferFailure expired = checkCloudUploadURLExpiry(object.DownloadURL, std::chrono::system_clock::now())) {
    return expired;
  }
  if (base::trimSpace(object.DownloadURL).empty()) {
    return plain(base::Error::New("cloud download failed for " + store::shortCheckpointID(object.ID) +
                                  ": missing download URL"));
  }

  const std::string dir = base::dirName(*target);
  if (base::Error err = store::mkdirAll(dir, 0755)) return plain(err);
  // A download file of this folder not written for an hour belongs to no live download (a
  // running one writes all the time, and the idle watchdog ends a stalled one far sooner).
  sweepDownloadFiles(dir, 0, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  base::Result<store::TempFile> tmp = store::createTempFile(dir, std::string(kDownloadPrefix), "", 0600);
  if (!tmp.ok()) return plain(tmp.error());
  // From here the arrival removes the temporary file and reports a failure.
  auto fetched = std::make_unique<Arrival>(options, object, *target, tmp->fd, tmp->path);
  // Library paths come with every folder on the way made and flushed.
  fetched->folderKept = options.libraryOnly || object.Kind == "blob";
  fetched->cacheRoot = cacheRoot;
  handedOver = true;

  bodyReceiver body{object, options, *fetched};
  CloudHTTPRequest request;
  request.url = object.DownloadURL;
  base::Result<CloudHTTPResponse> reply =
      cloudHTTPClient().send(ctx, request, 4096, [&](std::string_view chunk) { return body.receive(chunk); });
  if (!reply.ok()) return failedDownload(ctx, reply.error(), body.started);
  if (reply->status < 200 || reply->status > 299) return cloudTransferStatusError(*reply);
  if (CloudTransferFailure failure = body.check()) return failure;
  arrival = std::move(fetched);
  return {};
}

// Flushes a fetched object, checks it where it was not checked as it arrived, moves it into place
// and flushes its folders; only then is it recorded and reported complete.
base::Error place(Arrival& arrival) {
  const pluginCloudUpload& object = arrival.object;
  // Every object is flushed before it is moved into place: a checkpoint record or manifest that
  // vanishes after a power loss would break the history as surely as a lost blob.
  int synced = store::platform::injectedFault(store::platform::FaultPoint::kDownloadSync);
  if (synced == 0) synced = store::platform::fullSync(arrival.fd);
  if (synced != 0) return base::Error::FromErrno(synced, "sync", arrival.tmpPath);
  base::Result<store::FileInfo> flushed = store::fstatFd(arrival.fd, arrival.tmpPath);
  const int closing = arrival.fd;
  arrival.fd = -1;
  if (close(closing) != 0) return base::Error::FromErrno(errno, "close", arrival.tmpPath);

  const store::CloudObject inTemp{object.ID, object.Kind, object.Size, arrival.tmpPath, ""};
  const std::optional<cloudDownloadReceipt> measured = cloudDownloadReceiptFor(inTemp);
  const bool hashing = hashedAsReceived(object.Kind);
  // A checkpoint record is hashed against its id by the check of its content just below.
  if (!hashing && object.Kind != "checkpoint") {
    if (base::Error mismatch = store::VerifyCloudObjectHash(inTemp)) return verificationFailed(object, mismatch);
  }
  checkedRecord record;
  if (base::Error unsafe = checkRecordContent(object, arrival.tmpPath, &record)) return unsafe;
  if (measured && cloudDownloadReceiptFor(inTemp) != measured) {
    return base::Error::New("cloud download changed during verification");
  }
  // A kill here leaves the whole object in its download file.
  if (base::Error err = store::restoreFaultPoint("cloud-download:verified")) return err;
  const std::string& target = arrival.target;
  if (std::rename(arrival.tmpPath.c_str(), target.c_str()) != 0) {
    return base::Error::FromErrno(errno, "rename", arrival.tmpPath + " " + target);
  }
  const std::string dir = base::dirName(target);
  if (base::Error err = flushFolder(dir)) return err;
  // A folder the fetch made is flushed into its parent too.
  if (!arrival.folderKept) {
    if (base::Error err = flushFolder(base::dirName(dir))) return err;
  }
  const store::CloudObject atTarget{object.ID, object.Kind, object.Size, target, ""};
  if (measured) recordVerifiedCloudDownload(atTarget, *measured, arrival.cacheRoot);
  // A restore after the pull looks the object's hash up before it copies the object: it finds
  // this one without reading the file again, unless the file changed since it was flushed (the
  // rename alone moves only its change time).
  base::Result<store::FileInfo> placed = store::statPath(target);
  const bool asFlushed = flushed.ok() && placed.ok() && placed->device == flushed->device &&
                         placed->inode == flushed->inode && placed->size == flushed->size &&
                         placed->mtimeSec == flushed->mtimeSec && placed->mtimeNsec == flushed->mtimeNsec;
  if (hashing && asFlushed) store::processFileCache().remember(target, object.ID, *placed);
  // So is a record: the pull's later steps read it as checked here, without decoding it again.
  if (record.checked && asFlushed) {
    store::processCheckpointRecordCache().store(target, *placed, record.decoded, record.checked);
  }
  arrival.placed = true;
  if (arrival.options.onComplete) arrival.options.onComplete(object, false);
  return {};
}

// One object with up to 5 attempts at fetching it; the arrival is left to the caller to place.
base::Result<bool> fetchWithRetry(const store::Context& ctx, pluginCloudUpload object, const std::string& destination,
                                  const CloudDownloadOptions& options, const std::string* cacheRoot,
                                  std::unique_ptr<Arrival>& arrival) {
  for (int attempt = 1;; ++attempt) {
    if (base::Error err = ctx.err()) return err;
    CloudTransferFailure failed = fetchOnce(ctx, object, destination, options, cacheRoot, arrival);
    if (!failed) return arrival != nullptr;
    if (base::Error err = ctx.err()) return err;
    const bool refresh = failed.refreshPlan || failed.statusCode == 403 || failed.statusCode == 404;
    if (attempt >= 5) return failed.error;
    if (!failed.retryable && !refresh) return failed.error;
    if (refresh && !options.refresh) return failed.error;
    if (options.onRetry) options.onRetry();
    if (base::Error err = sleepBeforeCloudUploadRetry(ctx, attempt)) return err;
    if (refresh) {
      base::Result<pluginCloudUpload> fresh = options.refresh(ctx, object);
      if (!fresh.ok()) return fresh.error();
      if (fresh->ID != object.ID || fresh->Kind != object.Kind || fresh->Size != object.Size ||
          base::trimSpace(fresh->DownloadURL).empty()) {
        return base::Error::New("refreshed cloud download does not match object " +
                                store::shortCheckpointID(object.ID));
      }
      object = std::move(*fresh);
    }
  }
}

// Fetched objects waiting to be placed; a worker hands one over and fetches the next while a
// placer flushes it. Holds at most capacity, so a worker never runs far ahead of the disk.
class Arrivals {
 public:
  explicit Arrivals(size_t capacity) : capacity_(capacity) {}
  void push(std::unique_ptr<Arrival> arrival) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.push_back(std::move(arrival));
    ready_.notify_one();
  }
  // None once closed and empty.
  std::unique_ptr<Arrival> pop() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return nullptr;
    std::unique_ptr<Arrival> arrival = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return arrival;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::unique_ptr<Arrival>> queue_;
  bool closed_ = false;
};

}  // namespace

CloudDownloadResult downloadCloudObjectsToDestination(const store::Context& ctx, const std::string& destination,
                                                      const std::vector<pluginCloudUpload>& objects,
                                                      const CloudDownloadOptions& options) {
  // While the pool runs no trim may delete cached objects it relies on.
  base::Result<store::CloudObjectLease> lease = store::acquireCloudObjectLease(true);
  if (!lease.ok()) return {0, lease.error()};
  if (objects.empty()) return {};
  struct Settle {
    const CloudDownloadOptions& options;
    ~Settle() {
      if (options.onSettle) options.onSettle();
    }
  } settle{options};
  // A blob put into a library folder the fetch had to make would wait for that folder's flush
  // first: the folders are made for the whole batch beforehand, each flushed once.
  std::vector<std::string> blobs;
  for (const pluginCloudUpload& object : objects) {
    if ((object.Kind == "blob" || options.libraryOnly) && store::validObjectID(object.ID)) blobs.push_back(object.ID);
  }
  if (base::Error err = store::makeLibraryObjectFolders(destination, blobs)) return {0, err};
  // The receipts of present objects live in the cache: its place is checked once for the batch.
  const base::Result<std::string> cacheRoot = store::cloudObjectCacheRoot();
  const std::string* receipts = cacheRoot.ok() ? &*cacheRoot : nullptr;
  const int workers = std::min<int>(cloudConcurrencyLimit("PELMO_CLOUD_DOWNLOAD_CONCURRENCY", 6),
                                    static_cast<int>(objects.size()));
  const store::Context pool = store::Context::WithParent(ctx);
  std::mutex mu;
  int downloaded = 0;
  base::Error first;
  auto fail = [&](const base::Error& err) {
    std::lock_guard<std::mutex> lock(mu);
    if (!first) {
      first = err;
      pool.cancel(first);
    }
  };
  // Fetching waits for the network, placing for the disk: each worker fetches its next object
  // while a placer flushes and moves the one before.
  Arrivals arrivals(static_cast<size_t>(workers));
  std::atomic<size_t> next{0};
  auto fetch = [&] {
    for (;;) {
      const size_t index = next.fetch_add(1);
      if (index >= objects.size() || pool.err()) return;
      std::unique_ptr<Arrival> arrival;
      base::Result<bool> fetched = fetchWithRetry(pool, objects[index], destination, options, receipts, arrival);
      if (!fetched.ok()) {
        fail(fetched.error());
      } else if (arrival) {
        arrivals.push(std::move(arrival));
      }
    }
  };
  auto placer = [&] {
    while (std::unique_ptr<Arrival> arrival = arrivals.pop()) {
      // After a failure the pool stops: what was fetched goes, as a download still running would.
      if (pool.err()) continue;
      if (base::Error err = place(*arrival)) {
        fail(err);
      } else {
        std::lock_guard<std::mutex> lock(mu);
        ++downloaded;
      }
    }
  };
  std::vector<std::thread> placers;
  for (int i = 0; i < workers; ++i) placers.emplace_back(placer);
  std::vector<std::thread> fetchers;
  for (int i = 0; i < workers; ++i) fetchers.emplace_back(fetch);
  for (std::thread& t : fetchers) t.join();
  arrivals.close();
  for (std::thread& t : placers) t.join();
  if (first) return {downloaded, first};
  return {downloaded, ctx.err()};
}

void sweepInterruptedDownloads(const std::string& projectFolder, std::filesystem::file_time_type writtenBefore) {
  // Where downloads put their files: the library's objects/sha256/xx/yy and the store's
  // commits and manifests/xx.
  sweepDownloadFiles(base::joinPath(store::projectObjectLibraryRoot(projectFolder), "objects/sha256"), 2,
                     writtenBefore);
  const std::string repository = store::repositoryRoot(projectFolder);
  sweepDownloadFiles(base::joinPath(repository, "commits"), 0, writtenBefore);
  sweepDownloadFiles(base::joinPath(repository, "manifests"), 1, writtenBefore);
}

void sweepDownloadsInto(const std::string& projectFolder, const std::vector<pluginCloudUpload>& downloads) {
  const auto always = std::filesystem::file_time_type::max();
  std::set<std::string> folders;
  for (const pluginCloudUpload& object : downloads) {
    if (object.Kind == "blob" && store::validObjectID(object.ID)) {
      folders.insert(base::dirName(store::objectPath(projectFolder, object.ID)));
    }
  }
  for (const std::string& folder : folders) sweepDownloadFiles(folder, 0, always);
  const std::string repository = store::repositoryRoot(projectFolder);
  sweepDownloadFiles(base::joinPath(repository, "commits"), 0, always);
  sweepDownloadFiles(base::joinPath(repository, "manifests"), 1, always);
}

}  // namespace tamsel
