// Test-only: presigned object-storage addresses (SigV4 query signing, path style), as a web
// service hands them out, for an S3-compatible server on loopback.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace testing_support {

struct S3Endpoint {
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string bucket = "pelmo";  // empty: the origin names the bucket (virtual-host style)
  std::string accessKey = "S3RVER";
  std::string secretKey = "S3RVER";
  std::string region = "us-east-1";
};

// The address of method on the bucket's key, with the extra query parameters (such as
// "uploads", "uploadId", "partNumber"), valid for expiresSeconds from signedAt.
std::string presignS3(const S3Endpoint& endpoint, const std::string& method, const std::string& key,
                      const std::map<std::string, std::string>& query, int64_t expiresSeconds,
                      std::time_t signedAt = std::time(nullptr));

}  // namespace testing_support
