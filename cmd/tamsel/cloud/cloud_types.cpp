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

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartPart& out) {
  base::json::ObjectReader r(v, "pluginCloudMultipartPart");
  r.field("partNumber", out.PartNumber).field("size", out.Size).field("uploadUrl", out.UploadURL);
  r.field("etag", out.ETag);
  return r.error();
}

void writeJSON(base::json::Writer& w, const pluginCloudMultipartUpload& v) {
  w.beginObject();
  field(w, "uploadId", v.UploadID);
  field(w, "partSize", v.PartSize);
  field(w, "parts", v.Parts);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, pluginCloudMultipartUpload& out) {
  base::json::ObjectReader r(v, "pluginCloudMultipartUpload");
  r.field("uploadId", out.UploadID).field("partSize", out.PartSize).field("parts", out.Parts);
  return r.error();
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

base::Error readJSON(const base::json::Value& v, pluginCloudUpload& out) {
  base::json::ObjectReader r(v, "pluginCloudUpload");
  r.field("id", out.ID).field("kind", out.Kind).field("size", out.Size).field("storageKey", out.StorageKey);
  r.field("targetRegionId", out.TargetRegionID).field("uploadUrl", out.UploadURL);
  r.field("downloadUrl", out.DownloadURL).field("alreadyUploaded", out.AlreadyUploaded);
  r.field("uploadType", out.UploadType).field("multipart", out.Multipart);
  return r.error();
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

base::Error readJSON(const base::json::Value& v, pluginCloudObject& out) {
  base::json::ObjectReader r(v, "pluginCloudObject");
  r.field("id", out.ID).field("kind", out.Kind).field("size", out.Size).field("storageKey", out.StorageKey);
  r.field("targetRegionId", out.TargetRegionID).field("uploadType", out.UploadType);
  r.field("uploadId", out.UploadID).field("parts", out.Parts);
  return r.error();
}

}  // namespace tamsel
