/*
 * Signs addresses for clients and drives multipart uploads on the storage directly. Both use the
 * same bucket but separate endpoints: client_ for the URLs handed out, direct_ for the requests
 * sent from here. A multipart upload runs createMultipartUpload, partURL with the id it returned,
 * then completeMultipartUpload with the ETags collected. Nothing is kept between calls, so the
 * caller carries the id and the part list.
 */
#include "internal/testing/fake_object_storage.h"

#include "internal/testing/http_client.h"

namespace testing_support {

namespace {

// The request target (path and query) of an address.
std::string targetOf(const std::string& url) {
  const size_t scheme = url.find("://");
  // Starts three characters past "://" so that its own slashes are not taken for the path; with
  // "://" at 4 the search begins at 7.
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  // A missing mark gives the same "" as nothing between the marks; createMultipartUpload treats
  // both as a refusal.
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "";
  return text.substr(start + open.size(), end - start - open.size());
}

}  // namespace

FakeObjectStorage::FakeObjectStorage(std::string clientOrigin, std::string storageAddress, std::string bucket)
    : storageAddress_(std::move(storageAddress)) {
  client_.origin = std::move(clientOrigin);
  client_.bucket = bucket;
  // Uses the member because the parameter was already moved from in the initializer list.
  direct_.origin = "http://" + storageAddress_;
  direct_.bucket = std::move(bucket);
}

std::string FakeObjectStorage::putURL(const std::string& key, int64_t expires, std::time_t signedAt) const {
  return presignS3(client_, "PUT", key, {}, expires, signedAt);
}

std::string FakeObjectStorage::getURL(const std::string& key, int64_t expires, std::time_t signedAt) const {
  return presignS3(client_, "GET", key, {}, expires, signedAt);
}

std::string FakeObjectStorage::partURL(const std::string& key, const std::string& uploadID,
                                       int64_t partNumber) const {
  return presignS3(client_, "PUT", key, {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadID}}, 900);
}

std::optional<std::string> FakeObjectStorage::createMultipartUpload(const std::string& key) const {
  const std::string url = presignS3(direct_, "POST", key, {{"uploads", ""}}, 900);
  // Host repeats the address the URL was signed for, since SigV4 covers that header.
  auto reply = httpExchange(storageAddress_, httpRequestText("POST", targetOf(url), {{"Host", storageAddress_}}));
  if (!reply || reply->status != 200) return std::nullopt;
  std::string id = between(reply->body, "<UploadId>", "</UploadId>");
  if (id.empty()) return std::nullopt;
  return id;
}

bool FakeObjectStorage::completeMultipartUpload(const std::string& key, const std::string& uploadID,
                                                const std::vector<std::pair<int64_t, std::string>>& parts) const {
  std::string body = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts) {
    body += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  const std::string url = presignS3(direct_, "POST", key, {{"uploadId", uploadID}}, 900);
  auto reply = httpExchange(storageAddress_,
                            httpRequestText("POST", targetOf(url), {{"Host", storageAddress_}}, body));
  // S3 can send status 200 and still report a failed assembly in the body, so the result element
  // is looked for too.
  return reply && reply->status == 200 && reply->body.find("CompleteMultipartUploadResult") != std::string::npos;
}

}  // namespace testing_support
