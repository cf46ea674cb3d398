// A TLS front for a plain loopback server in tests: it listens on 127.0.0.1 (a free port),
// completes the TLS handshake with the given certificate, and relays the decrypted bytes both
// ways to the plain server's address. The server behind it sees ordinary connections, so a
// test's fake keeps its plain code and is still reached over https.
#pragma once

#include <memory>
#include <string>

#include "internal/testing/test_certificates.h"

namespace testing_support {

class TlsRelay {
 public:
  // Aborts the test program when it cannot listen or the certificate does not load.
  TlsRelay(const std::string& backendAddress, const TestCertificates& certificates);
  // Stops listening and closes every relayed connection.
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  // Where clients connect, e.g. 127.0.0.1:53124.
  const std::string& address() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace testing_support
