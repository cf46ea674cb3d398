/*
 * Maps the transfer records to and from JSON. For each record one recordFields template pairs the
 * JSON names with the members, while writeJSON and the two readJSON overloads, one for a parsed
 * value and one for a stream, hand the record to shared helpers and name no fields themselves.
 * Records nest: an upload can hold a multipart plan with its parts, and an object report holds
 * parts directly.
 */
#include "cmd/tamsel/cloud/cloud_types.h"

#include "internal/base/json_record.h"

namespace tamsel {

// Plans and reports share this record, so only the number is written unconditionally. A part
// reported after sending has its entity tag and a cleared address, which then drops out of the
// JSON.
template <class Fields>
void recordFields(Fields& f, pluginCloudMultipartPart& v) {
  f.field("partNumber", v.PartNumber)
      .fieldIfSet("size", v.Size)
      .fieldIfSet("uploadUrl", v.UploadURL)
      .fieldIfSet("etag", v.ETag);
}

void writeJSON(base::json::Writer& w, const pluginCloudMultipartPart& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartPart& out) {
  return base::json::readRecord(v, "pluginCloudMultipartPart", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartPart& out) {
  return base::json::readRecord(s, "pluginCloudMultipartPart", out);
}

template <class Fields>
void recordFields(Fields& f, pluginCloudMultipartUpload& v) {
  f.field("uploadId", v.UploadID)
      .field("partSize", v.PartSize)
      .field("parts", v.Parts);
}

void writeJSON(base::json::Writer& w, const pluginCloudMultipartUpload& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartUpload& out) {
  return base::json::readRecord(v, "pluginCloudMultipartUpload", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartUpload& out) {
  return base::json::readRecord(s, "pluginCloudMultipartUpload", out);
}

// The address and the multipart plan are both optional because an object goes up either whole or
// in parts.
template <class Fields>
void recordFields(Fields& f, pluginCloudUpload& v) {
  f.field("id", v.ID)
      .field("kind", v.Kind)
      .field("size", v.Size)
      .field("storageKey", v.StorageKey)
      .fieldIfSet("targetRegionId", v.TargetRegionID)
      .fieldIfSet("uploadUrl", v.UploadURL)
      .fieldIfSet("downloadUrl", v.DownloadURL)
      .fieldIfSet("alreadyUploaded", v.AlreadyUploaded)
      .fieldIfSet("uploadType", v.UploadType)
      .fieldIfSet("multipart", v.Multipart);
}

void writeJSON(base::json::Writer& w, const pluginCloudUpload& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, pluginCloudUpload& out) {
  return base::json::readRecord(v, "pluginCloudUpload", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudUpload& out) {
  return base::json::readRecord(s, "pluginCloudUpload", out);
}

// An object sent whole leaves uploadType, uploadId and parts unset, so its report carries none of
// these keys.
template <class Fields>
void recordFields(Fields& f, pluginCloudObject& v) {
  f.field("id", v.ID)
      .field("kind", v.Kind)
      .field("size", v.Size)
      .fieldIfSet("storageKey", v.StorageKey)
      .fieldIfSet("targetRegionId", v.TargetRegionID)
      .fieldIfSet("uploadType", v.UploadType)
      .fieldIfSet("uploadId", v.UploadID)
      .fieldIfSet("parts", v.Parts);
}

void writeJSON(base::json::Writer& w, const pluginCloudObject& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, pluginCloudObject& out) {
  return base::json::readRecord(v, "pluginCloudObject", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudObject& out) {
  return base::json::readRecord(s, "pluginCloudObject", out);
}

}  // namespace tamsel
