#include "internal/testing/s3_presign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "internal/base/sha256.h"

namespace testing_support {

namespace {

std::string hmac(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// URI encoding of the signature rules: unreserved characters stay, everything else is %XX.
std::string uriEncode(const std::string& text, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    if (unreserved || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string formatTime(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

}  // namespace

std::string presignS3(const S3Endpoint& endpoint, const std::string& method, const std::string& key,
                      const std::map<std::string, std::string>& query, int64_t expiresSeconds, std::time_t signedAt) {
  const std::string date = formatTime(signedAt, "%Y%m%d");
  const std::string stamp = formatTime(signedAt, "%Y%m%dT%H%M%SZ");
  const std::string scope = date + "/" + endpoint.region + "/s3/aws4_request";
  const std::string host = endpoint.origin.substr(endpoint.origin.find("://") + 3);
  const std::string path = (endpoint.bucket.empty() ? "" : "/" + endpoint.bucket) + "/" + uriEncode(key, true);

  std::map<std::string, std::string> params = query;
  params["X-Amz-Algorithm"] = "AWS4-HMAC-SHA256";
  params["X-Amz-Credential"] = endpoint.accessKey + "/" + scope;
  params["X-Amz-Date"] = stamp;
  params["X-Amz-Expires"] = std::to_string(expiresSeconds);
  params["X-Amz-SignedHeaders"] = "host";
  std::string canonicalQuery;
  for (const auto& [name, value] : params) {  // sorted by name; the names need no encoding here
    if (!canonicalQuery.empty()) canonicalQuery += "&";
    canonicalQuery += uriEncode(name, false) + "=" + uriEncode(value, false);
  }
  const std::string canonicalRequest =
      method + "\n" + path + "\n" + canonicalQuery + "\nhost:" + host + "\n\nhost\nUNSIGNED-PAYLOAD";
  const std::string toSign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + base::sha256Hex(canonicalRequest);
  std::string signingKey = hmac("AWS4" + endpoint.secretKey, date);
  signingKey = hmac(signingKey, endpoint.region);
  signingKey = hmac(signingKey, "s3");
  signingKey = hmac(signingKey, "aws4_request");
  const std::string signature = base::hexEncode(hmac(signingKey, toSign));
  return endpoint.origin + path + "?" + canonicalQuery + "&X-Amz-Signature=" + signature;
}

}  // namespace testing_support
