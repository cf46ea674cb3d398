#include "internal/testing/release_package.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "internal/base/gzip.h"
#include "internal/base/sha256.h"

namespace testing_support {

namespace {

constexpr size_t kBlock = 512;

// size - 1 octal digits, zero-padded, then a NUL.
void octalField(char* header, size_t offset, size_t size, unsigned long long value) {
  for (size_t i = size - 1; i-- > 0; value >>= 3) header[offset + i] = char('0' + (value & 7));
  header[offset + size - 1] = '\0';
}

std::string headerBlock(const std::string& name, char type, size_t size, unsigned mode, const std::string& link) {
  std::string header(kBlock, '\0');
  std::memcpy(header.data(), name.data(), std::min<size_t>(name.size(), 100));
  octalField(header.data(), 100, 8, mode);
  octalField(header.data(), 108, 8, 0);
  octalField(header.data(), 116, 8, 0);
  octalField(header.data(), 124, 12, size);
  octalField(header.data(), 136, 12, 0);
  header[156] = type;
  std::memcpy(header.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  std::memcpy(header.data() + 257, "ustar", 6);
  std::memcpy(header.data() + 263, "00", 2);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : header) sum += static_cast<unsigned char>(c);
  octalField(header.data(), 148, 7, sum);
  return header;
}

std::string padded(const std::string& data) {
  return data + std::string((kBlock - data.size() % kBlock) % kBlock, '\0');
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

std::string tarArchive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    if (e.name.size() > 100) {
      std::string longName = e.name + '\0';
      out += headerBlock("././@LongLink", 'L', longName.size(), 0644, "") + padded(longName);
    }
    out += headerBlock(e.name, e.type, e.data.size(), e.mode, e.linkTarget) + padded(e.data);
  }
  return out + std::string(2 * kBlock, '\0');
}

std::string tarGzArchive(const std::vector<TarEntry>& entries) {
  auto gz = base::gzipBytes(tarArchive(entries));
  check(gz.ok(), "gzip");
  return *gz;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Ed25519KeyPair::Ed25519KeyPair() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  check(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1, "Ed25519 key generation");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
}

Ed25519KeyPair::~Ed25519KeyPair() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string Ed25519KeyPair::publicKeyBase64() const {
  std::string raw(32, '\0');
  size_t size = raw.size();
  check(EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), reinterpret_cast<unsigned char*>(raw.data()), &size) == 1,
        "Ed25519 public key");
  return base64(raw.substr(0, size));
}

std::string Ed25519KeyPair::signBase64(const std::string& bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  size_t size = signature.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  check(ok, "Ed25519 signature");
  return base64(signature.substr(0, size));
}

std::string Ed25519KeyPair::signReleaseBase64(const std::string& version, const std::string& package) const {
  return signBase64("Pelmo release " + version + "\nsha256 " + base::sha256Hex(package) + "\n");
}

}  // namespace testing_support
