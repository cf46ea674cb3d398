#include "cmd/tamsel/cloud/cloud_types.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

void writeJSON(base::json::Writer& w, const pluginCloudMultipartPart& v) {
  w.beginObject();
  field(w, "partNumber", v.PartNumber);
  fieldIfSet(w, "size", v.Size);
  fieldIfSet(w, "uploadUrl", v.UploadURL);
  fieldIfSet(w, "etag", v.ETag);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, pluginCloudMultipartPart& out) {
  r.field("partNumber", out.PartNumber).field("size", out.Size).field("uploadUrl", out.UploadURL);
  r.field("etag", out.ETag);
}

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartPart& out) {
  return base::json::readRecord(v, "pluginCloudMultipartPart", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartPart& out) {
  return base::json::readRecord(s, "pluginCloudMultipartPart", out);
}

void writeJSON(base::json::Writer& w, const pluginCloudMultipartUpload& v) {
  w.beginObject();
  field(w, "uploadId", v.UploadID);
  field(w, "partSize", v.PartSize);
  field(w, "parts", v.Parts);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, pluginCloudMultipartUpload& out) {
  r.field("uploadId", out.UploadID).field("partSize", out.PartSize).field("parts", out.Parts);
}

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartUpload& out) {
  return base::json::readRecord(v, "pluginCloudMultipartUpload", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartUpload& out) {
  return base::json::readRecord(s, "pluginCloudMultipartUpload", out);
}

void writeJSON(base::json::Writer& w, const pluginCloudUpload& v) {
  w.beginObject();
  field(w, "id", v.ID);
  field(w, "kind", v.Kind);
  field(w, "size", v.Size);
  field(w, "storageKey", v.StorageKey);
  fieldIfSet(w, "targetRegionId", v.TargetRegionID);
  fieldIfSet(w, "uploadUrl", v.UploadURL);
  fieldIfSet(w, "downloadUrl", v.DownloadURL);
  fieldIfSet(w, "alreadyUploaded", v.AlreadyUploaded);
  fieldIfSet(w, "uploadType", v.UploadType);
  fieldIfSet(w, "multipart", v.Multipart);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, pluginCloudUpload& out) {
  r.field("id", out.ID).field("kind", out.Kind).field("size", out.Size).field("storageKey", out.StorageKey);
  r.field("targetRegionId", out.TargetRegionID).field("uploadUrl", out.UploadURL);
  r.field("downloadUrl", out.DownloadURL).field("alreadyUploaded", out.AlreadyUploaded);
  r.field("uploadType", out.UploadType).field("multipart", out.Multipart);
}

base::Error readJSON(const base::json::Value& v, pluginCloudUpload& out) {
  return base::json::readRecord(v, "pluginCloudUpload", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudUpload& out) {
  return base::json::readRecord(s, "pluginCloudUpload", out);
}

void writeJSON(base::json::Writer& w, const pluginCloudObject& v) {
  w.beginObject();
  field(w, "id", v.ID);
  field(w, "kind", v.Kind);
  field(w, "size", v.Size);
  fieldIfSet(w, "storageKey", v.StorageKey);
  fieldIfSet(w, "targetRegionId", v.TargetRegionID);
  fieldIfSet(w, "uploadType", v.UploadType);
  fieldIfSet(w, "uploadId", v.UploadID);
  fieldIfSet(w, "parts", v.Parts);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, pluginCloudObject& out) {
  r.field("id", out.ID).field("kind", out.Kind).field("size", out.Size).field("storageKey", out.StorageKey);
  r.field("targetRegionId", out.TargetRegionID).field("uploadType", out.UploadType);
  r.field("uploadId", out.UploadID).field("parts", out.Parts);
}

base::Error readJSON(const base::json::Value& v, pluginCloudObject& out) {
  return base::json::readRecord(v, "pluginCloudObject", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudObject& out) {
  return base::json::readRecord(s, "pluginCloudObject", out);
}

}  // namespace tamsel
