// The wire records of planned object transfers: what the service plans (one object with its
// presigned upload or download address, or a multipart upload with one address per part), and
// the report of an uploaded object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

struct pluginCloudMultipartPart {
  int64_t PartNumber = 0;  // "partNumber", from 1
  int64_t Size = 0;        // "size", omitted when 0
  std::string UploadURL;   // "uploadUrl", omitted when empty
  std::string ETag;        // "etag", omitted when empty
};
void writeJSON(base::json::Writer& w, const pluginCloudMultipartPart& v);
base::Error readJSON(const base::json::Value& v, pluginCloudMultipartPart& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartPart& out);

struct pluginCloudMultipartUpload {
  std::string UploadID;                          // "uploadId"
  int64_t PartSize = 0;                          // "partSize": part n starts at (n - 1) x partSize
  std::vector<pluginCloudMultipartPart> Parts;  // "parts"
};
void writeJSON(base::json::Writer& w, const pluginCloudMultipartUpload& v);
base::Error readJSON(const base::json::Value& v, pluginCloudMultipartUpload& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudMultipartUpload& out);

// One planned transfer of one object.
struct pluginCloudUpload {
  std::string ID;
  std::string Kind;
  int64_t Size = 0;
  std::string StorageKey;
  std::string TargetRegionID;
  std::string UploadURL;
  std::string DownloadURL;
  bool AlreadyUploaded = false;
  std::string UploadType;  // "multipart" or empty
  std::optional<pluginCloudMultipartUpload> Multipart;
};
void writeJSON(base::json::Writer& w, const pluginCloudUpload& v);
base::Error readJSON(const base::json::Value& v, pluginCloudUpload& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudUpload& out);

// The report of one uploaded object.
struct pluginCloudObject {
  std::string ID;
  std::string Kind;
  int64_t Size = 0;
  std::string StorageKey;
  std::string TargetRegionID;
  std::string UploadType;
  std::string UploadID;
  std::vector<pluginCloudMultipartPart> Parts;
};
void writeJSON(base::json::Writer& w, const pluginCloudObject& v);
base::Error readJSON(const base::json::Value& v, pluginCloudObject& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudObject& out);

}  // namespace tamsel
