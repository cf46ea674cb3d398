// A certificate authority made fresh for a test run, and a server certificate it signs for the
// loopback names (127.0.0.1, ::1, localhost). Nothing is committed: keys live only in the test
// process (and the CA's public certificate in a temporary file for the client to trust).
#pragma once

#include <string>

namespace testing_support {

struct TestCertificates {
  std::string caCertificatePem;
  std::string serverCertificatePem;
  std::string serverKeyPem;  // PKCS#8, unencrypted
};

// A new CA and a loopback server certificate signed by it (P-256 keys, valid for one day).
// Aborts the test program when OpenSSL fails.
TestCertificates makeTestCertificates();

// One set per test process, made on first use, with the CA written to a temporary file
// (removed at exit) for clients that take a CA file.
const TestCertificates& processTestCertificates();
const std::string& processTestCAFile();

}  // namespace testing_support
