/*
 * Uploads planned objects on a pool of workers and returns one report per plan entry, in plan
 * order. Each worker takes the next entry, makes its local file ready and checks its hash, then
 * sends it whole or in parts; a multipart object runs a second, inner set of workers. Finished
 * reports go to an optional finalizer while other uploads are still running. A fatal error cancels
 * the whole pool, whereas a recoverable one lets the other objects go on and is returned at the
 * end. CloudUploadPlanRetries separately decides from the journal whether another round is
 * worthwhile.
 */
#include "cmd/tamsel/cloud/cloud_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <limits>
#include <mutex>
#include <thread>

#include "cmd/tamsel/cloud/cloud_upload_finalizer.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/commit.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace tamsel {

namespace {

// Counts every send, the first included: five sends with at most four waits between them.
constexpr int kAttempts = 5;

std::string shortID(const std::string& id) { return store::shortCheckpointID(id); }

// The cause is wrapped and not just quoted, because recoverable() later inspects the error that
// comes out of here.
base::Error uploadFailed(const std::string& id, const base::Error& cause) {
  return base::Error::Wrap("cloud upload failed for " + shortID(id) + ": " + cause.message(), cause);
}

// Either kind leaves the rest of the pool running; any other error from an upload stops it.
bool recoverable(const base::Error& err) { return err.is(kCloudTransferRetryable) || err.is(kCloudTransferRefreshPlan); }

base::Error uploadSingle(const store::Context& ctx, const store::CloudObject& object, const pluginCloudUpload& upload,
                         const CloudUploadOptions& options) {
  if (base::trimSpace(upload.UploadURL).empty()) {
    return base::Error::New("cloud upload failed for " + shortID(object.ID) + ": missing upload URL");
  }
  CloudProgress progress = [&](int64_t total) {
    if (options.onBytes) options.onBytes(upload, total);
  };
  base::Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    CloudTransferFailure failed = uploadCloudObjectAttempt(ctx, object, upload.UploadURL, progress);
    if (!failed) return {};
    // Cancellation is returned bare, without the "cloud upload failed" text and without counting
    // as a retry.
    if (isCloudSyncCancelledError(failed.error)) return failed.error;
    if (options.onRetry) options.onRetry();
    last = failed.error;
    // The last attempt leaves before the sleep, so no time is spent waiting for a send that will
    // not come.
    if (!failed.retryable || attempt == kAttempts) break;
    if (base::Error err = sleepBeforeCloudUploadRetry(ctx, attempt)) return err;
  }
  return uploadFailed(object.ID, last);
}

// Follows the same attempt limit as uploadSingle but returns the bare error, since sendPart adds
// the part number and uploadOne the object. The loop has no condition of its own: it ends by
// success, cancellation, a failure that is not retryable, the fifth attempt or a failed sleep.
base::Result<std::string> uploadPart(const store::Context& ctx, int fd, const CloudMultipartJob& job,
                                     const CloudProgress& progress) {
  for (int attempt = 1;; ++attempt) {
    std::string etag;
    CloudTransferFailure failed =
        uploadCloudMultipartPartAttempt(ctx, fd, job.offset, job.size, job.part.UploadURL, progress, etag);
    if (!failed) return etag;
    if (isCloudSyncCancelledError(failed.error)) return failed.error;
    if (!failed.retryable || attempt >= kAttempts) return failed.error;
    if (base::Error err = sleepBeforeCloudUploadRetry(ctx, attempt)) return err;
  }
}

// The parts of one multipart upload as workers send them: the bytes each part has sent (the
// object's progress is their sum), the parts done (those an earlier run recorded first), and the
// first failure, which cancels the other parts.
class multipartSender {
 public:
  // Keeps references to the upload and the options, so both must outlive the sender. Recorded
  // sizes are counted at once, so a resumed upload starts its progress from the bytes already sent
  // and not from zero.
  multipartSender(const pluginCloudUpload& upload, const CloudUploadOptions& options,
                  const std::vector<pluginCloudMultipartPart>& recorded)
      : upload_(upload), options_(options) {
    for (const pluginCloudMultipartPart& part : recorded) {
      done_[part.PartNumber] = part;
      if (part.Size > 0) partBytes_[part.PartNumber] = part.Size;
    }
  }

  // The part is done already, with its entity tag.
  bool finished(int64_t partNumber) const {
    // Reads done_ without a lock, so it belongs before send() starts its workers. A recorded part
    // with a blank tag does not count as finished and is sent again.
    auto found = done_.find(partNumber);
    return found != done_.end() && !base::trimSpace(found->second.ETag).empty();
  }

  void reportBytes() {
    std::lock_guard<std::mutex> lock(bytesMu_);
    reportBytesLocked();
  }

  // Sends the parts of `jobs`, read from `fd`, on a few workers: the first failure, if any.
  base::Error send(const store::Context& ctx, int fd, const std::vector<CloudMultipartJob>& jobs) {
    const int workers = std::min<int>(cloudConcurrencyLimit("PELMO_CLOUD_MULTIPART_CONCURRENCY", 4),
                                      static_cast<int>(jobs.size()));
    // A child context lets one failed part stop its siblings without cancelling the caller's
    // context.
    const store::Context parts = store::Context::WithParent(ctx);
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (;;) {
        // The atomic increment gives each job to exactly one worker; a worker stops once the index
        // passes the end or the context is cancelled.
        const size_t index = next.fetch_add(1);
        if (index >= jobs.size() || parts.err()) return;
        sendPart(parts, fd, jobs[index]);
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    // All workers have been joined, so first_ can be read without its lock. It is checked before
    // the caller's cancellation so that a real failure is the one reported.
    if (first_) return first_;
    // Workers that see the cancellation before taking a job leave without recording an error, so
    // without this check an incomplete upload would pass as done.
    if (ctx.err()) return errCloudSyncCanceled();
    return {};
  }

  // The parts done, in order, without their addresses.
  std::vector<pluginCloudMultipartPart> parts() {
    std::vector<pluginCloudMultipartPart> result;
    // The map is keyed by part number, which gives ascending order whatever order the parts
    // finished in.
    for (auto& [number, part] : done_) {
      part.UploadURL.clear();
      result.push_back(part);
    }
    return result;
  }

 private:
  void sendPart(const store::Context& parts, int fd, const CloudMultipartJob& job) {
    CloudProgress progress = [&](int64_t total) {
      std::lock_guard<std::mutex> lock(bytesMu_);
      // A retried part may count from the start again, and the maximum keeps its figure from
      // falling. If 8 bytes were reported and the retry reports 3, the part stays at 8.
      partBytes_[job.part.PartNumber] = std::max(partBytes_[job.part.PartNumber], total);
      reportBytesLocked();
    };
    base::Result<std::string> etag = uploadPart(parts, fd, job, progress);
    if (!etag.ok()) {
      base::Error err = etag.error();
      if (!isCloudSyncCancelledError(err)) {
        if (options_.onRetry) options_.onRetry();
        err = base::Error::Wrap("part " + std::to_string(job.part.PartNumber) + ": " + err.message(), err);
      }
      std::lock_guard<std::mutex> lock(doneMu_);
      // Only the first failure is kept: the cancellation it triggers makes other parts fail too,
      // and those errors must not replace it.
      if (!first_) {
        first_ = err;
        parts.cancel(err);
      }
      return;
    }
    const pluginCloudMultipartPart finished{job.part.PartNumber, job.size, "", *etag};
    // Called from worker threads with no lock held, so calls for different parts can overlap.
    if (options_.recordPart) options_.recordPart(upload_, finished);
    {
      std::lock_guard<std::mutex> lock(bytesMu_);
      // Sets the exact size, whatever the last progress call reported.
      partBytes_[job.part.PartNumber] = job.size;
      reportBytesLocked();
    }
    std::lock_guard<std::mutex> lock(doneMu_);
    done_[job.part.PartNumber] = finished;
  }

  // The caller must hold bytesMu_. onBytes runs under that lock, so the sums of one object are
  // delivered one at a time, and a callback that called reportBytes() would deadlock.
  void reportBytesLocked() {
    int64_t sum = 0;
    for (const auto& [number, bytes] : partBytes_) sum += bytes;
    if (options_.onBytes) options_.onBytes(upload_, sum);
  }

  const pluginCloudUpload& upload_;
  const CloudUploadOptions& options_;
  std::mutex bytesMu_;
  std::map<int64_t, int64_t> partBytes_;
  // Guards done_ and first_ while workers run; the byte counts have their own mutex, so progress
  // does not wait for it.
  std::mutex doneMu_;
  std::map<int64_t, pluginCloudMultipartPart> done_;
  base::Error first_;
};

base::Result<std::vector<pluginCloudMultipartPart>> uploadMultipart(const store::Context& ctx,
                                                                     const store::CloudObject& object,
                                                                     const pluginCloudUpload& upload,
                                                                     const CloudUploadOptions& options) {
  if (!upload.Multipart || base::trimSpace(upload.Multipart->UploadID).empty()) {
    return base::Error::New("missing multipart upload metadata");
  }
  const pluginCloudMultipartUpload& plan = *upload.Multipart;
  if (plan.PartSize <= 0) return base::Error::New("missing multipart part size");
  std::vector<pluginCloudMultipartPart> recorded;
  if (options.completedParts) recorded = options.completedParts(upload);
  // A plan without parts is accepted only if an earlier run recorded some, and these are then the
  // result without opening the file.
  if (plan.Parts.empty()) {
    if (!recorded.empty()) return recorded;
    return base::Error::New("missing multipart upload parts");
  }
  const int fd = open(object.LocalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", object.LocalPath);
  // Closes the descriptor on every return below. send() joins its workers before returning, so
  // none of them still reads from it then.
  struct CloseFile {
    int fd;
    ~CloseFile() { close(fd); }
  } closeFile{fd};

  multipartSender sender(upload, options, recorded);
  std::vector<CloudMultipartJob> jobs;
  for (const pluginCloudMultipartPart& part : plan.Parts) {
    // Every planned part is checked, finished ones included, before the first is sent, so an
    // invalid plan fails without sending anything.
    base::Result<CloudMultipartJob> job = cloudMultipartJobForPart(object, plan.PartSize, part);
    if (!job.ok()) return job.error();
    if (sender.finished(part.PartNumber)) continue;
    jobs.push_back(std::move(*job));
  }
  sender.reportBytes();
  if (!jobs.empty()) {
    if (base::Error err = sender.send(ctx, fd, jobs)) return err;
  }
  return sender.parts();
}

// Makes an object ready to leave: a blob kept elsewhere (the disposable cache, the global library)
// or only in the cloud is looked up, and fetched when confirmed there, before anything is sent;
// and every object is checked against its name, also one the cloud has.
base::Error readyToSend(const store::Context& ctx, const CloudUploadOptions& options, store::CloudObject& object) {
  // Only a blob whose local path cannot be read by stat is looked up, and only with a project
  // root. The new path has to be set before the hash check, which then covers the file that will
  // be sent.
  if (struct stat st{}; object.Kind == "blob" && !options.projectRoot.empty() &&
                        ::stat(object.LocalPath.c_str(), &st) != 0) {
    base::Result<std::string> resolved = store::ResolveCloudObject(ctx, options.projectRoot, object.ID);
    if (!resolved.ok()) return resolved.error();
    object.LocalPath = *resolved;
  }
  return store::VerifyCloudObjectHash(object);
}

// Uploads one planned object; the report is filled also on failure.
base::Error uploadOne(const store::Context& ctx, const store::CloudObject& object, const pluginCloudUpload& upload,
                      const CloudUploadOptions& options, pluginCloudObject& report) {
  // The plan's values win, and the local object fills in an empty id or kind and a zero size.
  report.ID = upload.ID.empty() ? object.ID : upload.ID;
  report.Kind = upload.Kind.empty() ? object.Kind : upload.Kind;
  report.Size = upload.Size == 0 ? object.Size : upload.Size;
  report.StorageKey = upload.StorageKey;
  report.TargetRegionID = upload.TargetRegionID;
  if (options.onBegin) options.onBegin(object, upload);
  if (upload.AlreadyUploaded) {
    if (options.onComplete) options.onComplete(upload, true);
    return {};
  }
  // Either sign selects the multipart path; the type without its metadata then fails in
  // uploadMultipart.
  if (upload.UploadType == "multipart" || upload.Multipart) {
    base::Result<std::vector<pluginCloudMultipartPart>> parts = uploadMultipart(ctx, object, upload, options);
    if (!parts.ok()) return uploadFailed(object.ID, parts.error());
    report.UploadType = "multipart";
    if (upload.Multipart) report.UploadID = upload.Multipart->UploadID;
    report.Parts = std::move(*parts);
  } else if (base::Error err = uploadSingle(ctx, object, upload, options)) {
    return err;
  }
  if (options.onComplete) options.onComplete(upload, false);
  return {};
}

}  // namespace

// Turns a planned part into a byte range inside the object. With an object of 25 bytes and parts
// of 10, part 3 starts at 20 and gets min(10, 5) = 5 bytes, while part 4 would start at 30 and is
// refused. An empty object has no valid part, as even offset 0 is not below its size.
base::Result<CloudMultipartJob> cloudMultipartJobForPart(const store::CloudObject& object, int64_t partSize,
                                                         const pluginCloudMultipartPart& part) {
  const std::string n = std::to_string(part.PartNumber);
  if (part.PartNumber <= 0) return base::Error::New("multipart part number is required");
  if (base::trimSpace(part.UploadURL).empty()) return base::Error::New("multipart part " + n + " is missing upload URL");
  // Part numbers and sizes come from the service: the offset is computed without overflow.
  int64_t offset = 0;
  if (partSize <= 0 || __builtin_mul_overflow(part.PartNumber - 1, partSize, &offset) || offset >= object.Size) {
    return base::Error::New("multipart part " + n + " is outside the object");
  }
  // A size given by the plan is used as it is, not shortened: 20 bytes for part 2 of that object
  // would end at 30, past 25, and is an error.
  const int64_t size = part.Size > 0 ? part.Size : std::min(partSize, object.Size - offset);
  int64_t end = 0;
  if (size <= 0 || __builtin_add_overflow(offset, size, &end) || end > object.Size) {
    return base::Error::New("multipart part " + n + " has invalid size");
  }
  return CloudMultipartJob{part, offset, size};
}

base::Result<std::vector<pluginCloudObject>> uploadCloudObjectsWithFinalization(
    const store::Context& ctx, const std::map<std::string, store::CloudObject>& objects,
    const std::vector<pluginCloudUpload>& uploads, const CloudUploadOptions& options) {
  if (uploads.empty()) return std::vector<pluginCloudObject>{};
  // Declared before the other locals, so onSettle runs after the finalizer is destroyed, on
  // success and failure alike. An empty plan returns earlier and does not call it.
  struct Settle {
    const CloudUploadOptions& options;
    ~Settle() {
      if (options.onSettle) options.onSettle();
    }
  } settle{options};
  const int workers = std::min<int>(cloudConcurrencyLimit("PELMO_CLOUD_UPLOAD_CONCURRENCY", 4),
                                    static_cast<int>(uploads.size()));
  const store::Context pool = store::Context::WithParent(ctx);
  std::mutex mu;
  base::Error fatal;
  base::Error firstRecoverable;
  // Keeps the first fatal error and cancels the pool with it. It takes mu, so it must not be
  // called with mu held.
  auto recordFatal = [&](base::Error err) {
    std::lock_guard<std::mutex> lock(mu);
    if (!fatal) {
      fatal = err;
      pool.cancel(err);
    }
  };
  std::unique_ptr<CloudUploadFinalizer> finalizer;
  if (options.finalize) finalizer = std::make_unique<CloudUploadFinalizer>(pool, options.finalize, recordFatal);
  // Sized up front so that each worker writes only its own slot, without a lock and in plan order.
  std::vector<pluginCloudObject> reports(uploads.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      const size_t index = next.fetch_add(1);
      if (index >= uploads.size() || pool.err()) return;
      const pluginCloudUpload& upload = uploads[index];
      auto known = objects.find(upload.ID);
      if (known == objects.end()) {
        recordFatal(base::Error::New("cloud requested unknown object " + upload.ID));
        continue;
      }
      // A copy, because readyToSend may change the path and the map is shared by all workers.
      store::CloudObject object = known->second;
      if (base::Error err = readyToSend(pool, options, object)) {
        recordFatal(err);
        continue;
      }
      if (base::Error err = uploadOne(pool, object, upload, options, reports[index])) {
        if (options.onFailed) options.onFailed(upload);
        // A recoverable failure does not cancel the pool, so the remaining objects still get their
        // turn. Cancellation is kept out of this branch even if it also matches a recoverable
        // kind.
        if (recoverable(err) && !isCloudSyncCancelledError(err)) {
          std::lock_guard<std::mutex> lock(mu);
          if (!firstRecoverable) firstRecoverable = err;
        } else {
          recordFatal(err);
        }
        continue;
      }
      if (finalizer) {
        if (base::Error err = finalizer->enqueue(reports[index])) recordFatal(err);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  if (finalizer) {
    // The lock is released before closeAndWait(), because the finalizer holds recordFatal, which
    // needs the same mutex.
    bool failed;
    {
      std::lock_guard<std::mutex> lock(mu);
      failed = fatal || firstRecoverable;
    }
    if (!failed && options.onVerifying) options.onVerifying();
    finalizer->closeAndWait();
  }
  std::lock_guard<std::mutex> lock(mu);
  // Read after the finalizer has closed, so its errors count too. Fatal errors come first, then
  // the caller's cancellation, then the recoverable error; reports are returned only if there is
  // none of these.
  if (fatal) return fatal;
  if (ctx.err()) return errCloudSyncCanceled();
  if (firstRecoverable) return firstRecoverable;
  return reports;
}

// Progress is a completed count above the highest seen, or a part not seen before. Parts are
// remembered by object and number without the upload id, so sending part 1 again under a new
// upload is not progress. The loop does not stop at the first new part, as all of them must be
// remembered for the next call.
bool CloudUploadPlanRetries::observe(const store::CloudSyncJournal& journal) {
  bool progress = false;
  if (journal.CompletedObjects > highest_) {
    highest_ = journal.CompletedObjects;
    progress = true;
  }
  for (const store::CloudMultipartUploadState& upload : journal.MultipartUploads) {
    if (upload.ObjectID.empty() || upload.UploadID.empty()) continue;
    for (const store::CloudMultipartPartState& part : upload.CompletedParts) {
      if (part.PartNumber <= 0 || part.ETag.empty()) continue;
      if (parts_.insert({upload.ObjectID, part.PartNumber}).second) progress = true;
    }
  }
  return progress;
}

// Refuses at the third call in a row without progress. After a call with progress, three without
// it count 1, 2 and 3 and answer true, true and false; any progress resets the count.
bool CloudUploadPlanRetries::allowRetry(const store::CloudSyncJournal& journal) {
  if (observe(journal)) {
    stalled_ = 0;
  } else {
    ++stalled_;
  }
  return stalled_ < 3;
}

}  // namespace tamsel
