// Test-only: an S3-compatible object store (s3rver from npm, pinned in tools/fake_cloud) started
// on 127.0.0.1 with a port of its own, a data folder and one bucket, and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>

#include "internal/base/error.h"

namespace testing_support {

// The s3rver program of tools/fake_cloud; "" when its packages are not installed
// (npm ci --prefix tools/fake_cloud).
std::string s3ServerProgram();

class S3Server {
 public:
  S3Server() = default;
  ~S3Server() { stop(); }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  // Starts the server with its data in dataDir and waits until it listens. port 0 takes a free
  // one; a restart passes the port it had, so presigned addresses stay valid.
  base::Error start(const std::string& dataDir, const std::string& bucket, int port = 0);
  void stop();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
