// Developer tool: runs the cloud engines from a terminal against an S3-compatible server on
// loopback. It uploads every object of a project's history (checkpoint records and blobs;
// objects from 8 MiB on as multipart uploads), downloads them into a fresh store, verifies every
// hash, and prints the journal's stages and bytes. The journal records finished parts, so a
// run that was killed during an upload resumes where it stopped.
//
//   cloud_transfer <project folder> <fresh folder> <storage host:port>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/cloud/cloud_upload.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/objects/objects.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/testing/fake_object_storage.h"

namespace {

// Both the threshold for a multipart upload and the length of each part, 8388608 bytes.
// planUploads cuts a resumed upload by this value too, so finished parts in a kept journal only
// fit while it stays the same.
constexpr int64_t kPartSize = 8 << 20;

// Drops the seven characters of "sha256:", so "sha256:ab12" becomes "objects/ab12". An id shorter
// than that prefix makes substr throw.
std::string keyOf(const std::string& id) { return "objects/" + id.substr(7); }

// The journal as the progress of one transfer, saved after every step.
struct Journal {
  std::string project;
  // Guards the record while the transfer callbacks run. openJournal, planUploads and the change of
  // direction touch the record without it, so they must stay outside a running transfer.
  std::mutex mu;
  store::CloudSyncJournal record;

  // Call with mu held: the mutex is not recursive, so taking it here as well would deadlock the
  // callers. A failed save is only printed and the transfer goes on.
  void save() {
    if (base::Error err = store::SaveCloudSyncJournal(project, record)) std::cerr << err.message() << "\n";
  }
  // Starts the counters again from zero for the new stage but leaves MultipartUploads alone, so
  // the parts recorded by an earlier run are still there for parts() to return.
  void stage(const std::string& name, int64_t totalBytes, int64_t totalObjects) {
    std::lock_guard<std::mutex> lock(mu);
    record.Stage = name;
    record.TotalBytes = totalBytes;
    record.TotalObjects = totalObjects;
    record.CompletedBytes = 0;
    record.CompletedObjects = 0;
    save();
    std::cout << "stage " << name << ": " << totalObjects << " objects, " << totalBytes << " bytes" << std::endl;
  }
  // Counts whole objects: a multipart object adds its full size once, when it completes, and
  // nothing for each part.
  void finished(int64_t size) {
    std::lock_guard<std::mutex> lock(mu);
    record.CompletedBytes += size;
    record.CompletedObjects += 1;
    save();
  }
  // The parts of this upload that the journal already holds, returned as a copy made under the
  // lock. An object sent by a single PUT gets an empty list.
  std::vector<tamsel::pluginCloudMultipartPart> parts(const tamsel::pluginCloudUpload& upload) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<tamsel::pluginCloudMultipartPart> out;
    for (const store::CloudMultipartUploadState& state : record.MultipartUploads) {
      // The upload ID must match as well as the object, because an ETag belongs to the multipart
      // upload it was issued for. Testing Multipart first keeps the dereference after it valid.
      if (state.ObjectID != upload.ID || !upload.Multipart || state.UploadID != upload.Multipart->UploadID) continue;
      for (const store::CloudMultipartPartState& p : state.CompletedParts) out.push_back({p.PartNumber, p.Size, "", p.ETag});
    }
    return out;
  }
  // Expects a multipart upload that planUploads has entered in the journal; without a matching
  // entry nothing is recorded. Saving after each part is what lets a killed run keep the parts it
  // had finished.
  void recordPart(const tamsel::pluginCloudUpload& upload, const tamsel::pluginCloudMultipartPart& part) {
    std::lock_guard<std::mutex> lock(mu);
    for (store::CloudMultipartUploadState& state : record.MultipartUploads) {
      if (state.ObjectID == upload.ID && state.UploadID == upload.Multipart->UploadID) {
        state.CompletedParts.push_back({part.PartNumber, part.Size, part.ETag});
        save();
        return;
      }
    }
  }
};

using Objects = std::map<std::string, store::CloudObject>;
using Storage = testing_support::FakeObjectStorage;

// Every object of the history: checkpoint records and the blobs they name.
base::Result<Objects> historyObjects(const std::string& project) {
  base::Result<Objects> blobs = store::projectHistoryObjects(project);
  if (!blobs.ok()) return blobs.error();
  Objects objects;
  for (auto& [id, object] : *blobs) {
    // Uploads read from the project's own store, so each blob gets its path there.
    object.LocalPath = store::LookupObjectPath(project, id);
    objects[id] = object;
  }
  const std::string commits = project + "/.tamsel/commits";
  base::Result<std::vector<store::ListedEntry>> records = store::sortedDirectoryEntries(commits, store::EntryDetail::kStatus);
  if (!records.ok()) return records.error();
  for (const store::ListedEntry& entry : *records) {
    const std::string path = commits + "/" + entry.name;
    // The record's file name without its last extension is its hash: "ab12.json" gives
    // "sha256:ab12", the same form of id the blobs have.
    const std::string id = "sha256:" + std::filesystem::path(entry.name).stem().string();
    objects[id] = store::CloudObject{id, "checkpoint", entry.info.size, path, ""};
  }
  return objects;
}

// The journal of a run that was killed, taken up; else a new one.
void openJournal(Journal& journal, const std::string& project) {
  journal.project = project;
  // A journal that cannot be loaded is treated like an absent one, and a new record is started.
  if (auto previous = store::LoadCloudSyncJournal(project); previous.ok() && previous->has_value()) {
    journal.record = **previous;
    journal.record.ResumeAttempt += 1;
    std::cout << "resuming transfer " << journal.record.ID << "\n";
  } else {
    journal.record.ID = "transfer-1";
    journal.record.ProjectID = "local";
    journal.record.Direction = "upload";
  }
}

// The plan: one presigned PUT per object, multipart uploads from 8 MiB on (kept across runs in
// the journal).
base::Result<std::vector<tamsel::pluginCloudUpload>> planUploads(const Objects& objects, Journal& journal,
                                                                 const Storage& storage) {
  std::vector<tamsel::pluginCloudUpload> uploads;
  for (const auto& [id, object] : objects) {
    tamsel::pluginCloudUpload upload{id, object.Kind, object.Size, keyOf(id), "", "", "", false, "", std::nullopt};
    // Strictly less, so an object of exactly 8 MiB already goes as a multipart upload, with one
    // part.
    if (object.Size < kPartSize) {
      upload.UploadURL = storage.putURL(keyOf(id));
      uploads.push_back(std::move(upload));
      continue;
    }
    // Reuses the upload ID the journal has for this object. A new ID would match none of the
    // recorded parts, and they would all be sent again.
    std::string uploadID;
    for (const store::CloudMultipartUploadState& state : journal.record.MultipartUploads) {
      if (state.ObjectID == id) uploadID = state.UploadID;
    }
    if (uploadID.empty()) {
      std::optional<std::string> created = storage.createMultipartUpload(keyOf(id));
      if (!created) return base::Error::New("the storage refused a multipart upload");
      uploadID = *created;
      // Added in memory only; the call to stage() in main writes it to disk before the first part
      // is sent.
      journal.record.MultipartUploads.push_back({id, object.Kind, object.Size, keyOf(id), "", uploadID, kPartSize, {}});
    }
    upload.UploadType = "multipart";
    upload.Multipart = tamsel::pluginCloudMultipartUpload{uploadID, kPartSize, {}};
    // Part numbers start at 1, and (n - 1) * kPartSize is the part's offset. An object of 20 MiB
    // gets parts at 0, 8 and 16 MiB; n = 4 would start at 24 MiB, past the end, so the loop stops.
    for (int64_t n = 1; (n - 1) * kPartSize < object.Size; ++n) {
      upload.Multipart->Parts.push_back({n, 0, storage.partURL(keyOf(id), uploadID, n), ""});
    }
    uploads.push_back(std::move(upload));
  }
  return uploads;
}

// Uploads the plan, recording each finished part and object in the journal, and completes the
// multipart uploads.
base::Error upload(const Objects& objects, const std::vector<tamsel::pluginCloudUpload>& uploads, Journal& journal,
                   const Storage& storage) {
  tamsel::CloudUploadOptions options;
  options.completedParts = [&](const tamsel::pluginCloudUpload& u) { return journal.parts(u); };
  options.recordPart = [&](const tamsel::pluginCloudUpload& u, const tamsel::pluginCloudMultipartPart& p) {
    journal.recordPart(u, p);
  };
  options.onComplete = [&](const tamsel::pluginCloudUpload& u, bool) { journal.finished(u.Size); };
  auto reports = tamsel::uploadCloudObjectsWithFinalization(store::Context(), objects, uploads, options);
  if (!reports.ok()) return base::Error::WithPrefix("upload: ", reports.error());
  for (const tamsel::pluginCloudObject& report : *reports) {
    // A single PUT is finished once its bytes are stored. A multipart object only comes into being
    // when the storage is given its part numbers and ETags.
    if (report.UploadType != "multipart") continue;
    std::vector<std::pair<int64_t, std::string>> parts;
    for (const tamsel::pluginCloudMultipartPart& p : report.Parts) parts.emplace_back(p.PartNumber, p.ETag);
    if (!storage.completeMultipartUpload(keyOf(report.ID), report.UploadID, parts)) {
      return base::Error::New("the storage did not complete " + report.ID);
    }
  }
  return {};
}

// Downloads every object into the fresh store; the objects whose hash differs are named.
base::Result<int> downloadAndVerify(const Objects& objects, const std::string& fresh, int64_t totalBytes,
                                    Journal& journal, const Storage& storage) {
  std::filesystem::create_directories(fresh);
  if (base::Error err = store::Init(fresh)) return err;
  std::vector<tamsel::pluginCloudUpload> downloads;
  for (const auto& [id, object] : objects) {
    downloads.push_back({id, object.Kind, object.Size, keyOf(id), "", "", storage.getURL(keyOf(id)), false, "",
                         std::nullopt});
  }
  // Set before stage(), whose save then writes the direction and the new stage together.
  journal.record.Direction = "download";
  journal.stage("downloading", totalBytes, static_cast<int64_t>(downloads.size()));
  tamsel::CloudDownloadOptions downloadOptions;
  downloadOptions.onComplete = [&](const tamsel::pluginCloudUpload& u, bool) { journal.finished(u.Size); };
  tamsel::CloudDownloadResult got = tamsel::downloadCloudObjectsToDestination(store::Context(), fresh, downloads,
                                                                              downloadOptions);
  if (got.error) return base::Error::WithPrefix("download: ", got.error);
  // A mismatch is counted and the loop goes on, so one run names each object that differs.
  int mismatches = 0;
  for (const auto& [id, object] : objects) {
    base::Result<std::string> path = store::CloudObjectLocalPath(fresh, object);
    // Works on a copy whose path is changed to the fresh store. The original still points at the
    // project's own file, and hashing that would prove nothing about the download.
    store::CloudObject local = object;
    local.LocalPath = path.ok() ? *path : "";
    if (base::Error err = store::VerifyCloudObjectHash(local)) {
      std::cerr << id << ": " << err.message() << "\n";
      ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace

// The order matters: the journal is opened before the plan, which looks up kept upload IDs in it,
// and the uploads are completed before the downloads ask for the same keys. Exits with 2 on wrong
// usage and 1 on a failure or a hash mismatch.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: cloud_transfer <project folder> <fresh folder> <storage host:port>\n";
    return 2;
  }
  const std::string project = argv[1];
  const std::string fresh = argv[2];
  const std::string address = argv[3];
  const Storage storage("http://" + address, address);
  auto fail = [](const base::Error& err) {
    std::cerr << err.message() << "\n";
    return 1;
  };

  base::Result<Objects> objects = historyObjects(project);
  if (!objects.ok()) return fail(objects.error());
  Journal journal;
  openJournal(journal, project);
  auto uploads = planUploads(*objects, journal, storage);
  if (!uploads.ok()) return fail(uploads.error());
  int64_t totalBytes = 0;
  for (const auto& [id, object] : *objects) totalBytes += object.Size;

  journal.stage("uploading", totalBytes, static_cast<int64_t>(uploads->size()));
  if (base::Error err = upload(*objects, *uploads, journal, storage)) return fail(err);
  base::Result<int> mismatches = downloadAndVerify(*objects, fresh, totalBytes, journal, storage);
  if (!mismatches.ok()) return fail(mismatches.error());
  // The bytes are those of the download alone, since stage() reset the counter after the upload.
  std::cout << "verified " << objects->size() - *mismatches << " of " << objects->size() << " objects, "
            << journal.record.CompletedBytes << " bytes" << std::endl;
  // The journal is removed only when each hash matched; after a mismatch it stays, and the next
  // run takes it up.
  if (*mismatches == 0) (void)store::ClearCloudSyncJournal(project);
  return *mismatches == 0 ? 0 : 1;
}
