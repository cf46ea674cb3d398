#include "cmd/tamsel/update/release_signature.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

#ifndef TAMSEL_RELEASE_PUBLIC_KEY
#define TAMSEL_RELEASE_PUBLIC_KEY ""
#endif

namespace tamsel {

namespace {

std::mutex overrideMu;
std::optional<std::string> overrideKey;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A read-only mapping of a whole file (empty files map to nothing).
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  base::Error open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return base::Error::FromErrno(errno, "open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return base::Error::FromErrno(e, "stat", path);
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        int e = errno;
        ::close(fd);
        return base::Error::FromErrno(e, "mmap", path);
      }
      data_ = p;
    }
    ::close(fd);
    return {};
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

base::Error notSigned() {
  return base::Error::New("The Pelmo update is not signed by Pelmo's release key. Nothing was installed.");
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t padding = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
  for (size_t i = 0; i < text.size() - padding; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

std::string releasePublicKey() {
  std::lock_guard<std::mutex> lock(overrideMu);
  return overrideKey ? *overrideKey : std::string(TAMSEL_RELEASE_PUBLIC_KEY);
}

base::Error verifyReleaseSignature(const std::string& packagePath, std::string_view signatureBase64,
                                   std::string_view publicKeyBase64) {
  std::optional<std::string> key = decodeBase64(publicKeyBase64);
  if (!key || key->size() != 32) {
    return base::Error::New("This Pelmo build has no release key to check updates with. Nothing was installed.");
  }
  std::optional<std::string> signature = decodeBase64(signatureBase64);
  if (!signature || signature->size() != 64) {
    if (signatureBase64.empty()) {
      return base::Error::New("The latest Pelmo release is not signed. Nothing was installed.");
    }
    return notSigned();
  }
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return base::Error::New("Could not verify the Pelmo installer.");
  }
  MappedFile file;
  if (base::Error err = file.open(packagePath)) return err;
  // Ed25519 signs the message whole (no streaming form): the mapping lets the kernel page the
  // package in instead of copying it into memory.
  static const unsigned char empty = 0;
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            file.size() ? file.data() : &empty, file.size());
  if (rc != 1) return notSigned();
  return {};
}

ScopedReleasePublicKeyForTests::ScopedReleasePublicKeyForTests(std::string publicKeyBase64) {
  std::lock_guard<std::mutex> lock(overrideMu);
  hadPrevious_ = overrideKey.has_value();
  if (hadPrevious_) previous_ = *overrideKey;
  overrideKey = std::move(publicKeyBase64);
}

ScopedReleasePublicKeyForTests::~ScopedReleasePublicKeyForTests() {
  std::lock_guard<std::mutex> lock(overrideMu);
  if (hadPrevious_) {
    overrideKey = previous_;
  } else {
    overrideKey.reset();
  }
}

}  // namespace tamsel
