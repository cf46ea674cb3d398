// The helper's log: one line per lifecycle event and per finished request (successful quick
// polls left out), rotated at a size limit with two backups (helper.log.1 newer, helper.log.2
// older). It takes over the process's standard error, so fault reports and library diagnostics
// land in the same file. One mutex serialises every write and rotation; each line is one write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"

namespace tamsel {

inline constexpr int64_t kHelperLogMaxBytes = 10485760;
inline constexpr int kHelperLogBackups = 2;

// PELMO_HELPER_LOG when set and not empty, else the per-user default.
base::Result<std::string> helperLogPath();

class HelperLog {
 public:
  // A log without a file: every line goes to standard error.
  HelperLog() = default;
  ~HelperLog();
  HelperLog(const HelperLog&) = delete;
  HelperLog& operator=(const HelperLog&) = delete;

  static base::Result<std::unique_ptr<HelperLog>> open(const std::string& path, int64_t maxBytes, int backups,
                                                       bool ownsStderr);

  // Writes bytes, then runs the rotation check. Returns the write's error.
  base::Error write(std::string_view bytes);
  // One event line: time stamp, a blank, the text, a newline.
  void logf(std::string_view text);
  void rotateIfNeeded();
  base::Error close();

  const std::string& path() const { return path_; }

 private:
  base::Error openFile();
  base::Error shiftBackups();
  void rotateIfNeededLocked();

  mutable std::mutex mu_;
  std::string path_;
  int64_t maxBytes_ = kHelperLogMaxBytes;
  int backups_ = kHelperLogBackups;
  bool ownsStderr_ = false;
  int fd_ = -1;
};

// The log's time stamp: local time, RFC 3339 with milliseconds, e.g. 2026-03-01T14:05:09.042+01:00.
std::string helperLogTimestamp(std::chrono::system_clock::time_point t);

// Whether a finished request writes no line: a GET of a polled path under 400 that took less
// than one second.
bool isQuietHelperRequest(std::string_view method, std::string_view path, int status,
                          std::chrono::steady_clock::duration took);

// The outermost layer: writes the request line "<time> <method> <path> <status> <n>ms" of every
// request that is not quiet, and runs the log's rotation check after each request.
HelperHandler logHelperRequestsTo(HelperLog& log, HelperHandler next,
                                  std::function<std::chrono::steady_clock::time_point()> now =
                                      [] { return std::chrono::steady_clock::now(); });

// Points file descriptor 2 at fd.
base::Error redirectHelperStderr(int fd);

}  // namespace tamsel
