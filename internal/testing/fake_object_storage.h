// Test-only: the object-storage half of a fake web service. It plans transfers the way the
// service does: presigned PUT, GET and part addresses (SigV4 query signing) that clients send
// through clientOrigin (the storage itself, or a fault proxy in front of it), and it creates and
// completes multipart uploads through the storage's own S3 API on loopback.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/testing/s3_presign.h"

namespace testing_support {

class FakeObjectStorage {
 public:
  // storageAddress: "127.0.0.1:<port>" of the S3-compatible server.
  FakeObjectStorage(std::string clientOrigin, std::string storageAddress, std::string bucket = "pelmo");

  std::string putURL(const std::string& key, int64_t expires = 900, std::time_t signedAt = std::time(nullptr)) const;
  std::string getURL(const std::string& key, int64_t expires = 900, std::time_t signedAt = std::time(nullptr)) const;
  std::string partURL(const std::string& key, const std::string& uploadID, int64_t partNumber) const;

  // The new upload's id, or nothing when the storage refused.
  std::optional<std::string> createMultipartUpload(const std::string& key) const;
  // Parts as (number, ETag as the storage returned it); true when the storage assembled the object.
  bool completeMultipartUpload(const std::string& key, const std::string& uploadID,
                               const std::vector<std::pair<int64_t, std::string>>& parts) const;

 private:
  S3Endpoint client_;
  S3Endpoint direct_;
  std::string storageAddress_;
};

}  // namespace testing_support
