/*
 * Builds a self-signed certificate authority and a server certificate signed by it, and returns
 * them as PEM text. The authority comes first, because newCertificate takes the issuer's name, key
 * identifier and signing key from it. A failed OpenSSL step prints its name and aborts, so callers
 * do not get a partial set. The process-wide functions keep one set, and one file with the
 * authority's certificate, in local statics made on first use.
 */
#include "internal/testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "internal/testing/temp_dir.h"

namespace testing_support {

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

// For OpenSSL calls that return 1 on success; both 0 and negative results count as failure.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("certificate extension");
  // X509_add_ext appends a copy (-1 means at the end), so ext is still owned here and has to be
  // freed.
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// A certificate for subjectKey named commonName, issued by issuer (itself when null).
Certificate newCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                           bool authority) {
  Certificate cert(X509_new());
  if (!cert) fail("X509_new");
  // The encoded version counts from zero: 2 means X.509 v3, which extensions need.
  check(X509_set_version(cert.get(), 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) fail("serial number");
  BN_free(bn);
  // A little in the past, so that a clock a few seconds behind still accepts it.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400)) {
    fail("validity");
  }
  // This points into the certificate, so the entry added next changes its subject directly and
  // nothing is freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0),
        "subject name");
  // Without an issuer the certificate names itself, and the caller must pass the subject's own key
  // as issuerKey for the signature to verify.
  X509* issuerCert = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)), "issuer name");
  check(X509_set_pubkey(cert.get(), subjectKey), "X509_set_pubkey");
  // The order matters: "hash" digests the public key set just above, and a self-issued
  // certificate's "keyid:always" reads the subject key identifier added by this line.
  addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    // pathlen:0 lets this authority sign server certificates but no further authority below it.
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  }
  // Signed last, because the signature covers every field and extension above. X509_sign returns
  // the signature's size on success, so check(), which expects 1, does not fit.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) fail("X509_sign");
  return cert;
}

template <typename Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, Deleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  check(write(bio.get()), "PEM encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, so the text is copied before bio is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

// The authority's private key is not returned and is freed here, so nothing more can be signed by
// it later.
TestCertificates makeTestCertificates() {
  Key caKey = newKey();
  Certificate ca = newCertificate(caKey.get(), "tamsel test CA", nullptr, caKey.get(), true);
  Key serverKey = newKey();
  Certificate server = newCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false);
  TestCertificates out;
  out.caCertificatePem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.serverCertificatePem = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.serverKeyPem =
      pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

const TestCertificates& processTestCertificates() {
  static const TestCertificates certificates = makeTestCertificates();
  return certificates;
}

const std::string& processTestCAFile() {
  // The folder outlives every test of the process and is removed at exit.
  static TempDir dir;
  static const std::string path = [] {
    std::string file = (dir / "test-ca.pem").string();
    writeFile(file, processTestCertificates().caCertificatePem);
    return file;
  }();
  return path;
}

}  // namespace testing_support
