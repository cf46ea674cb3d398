/*
 * Keeps the helper's log file: finds its path, appends lines, rotates it by size into numbered
 * backups, and wraps a request handler so that notable requests are logged. open() rotates a file
 * that is already full and then opens it; after that, write() checks the size following each
 * write. With ownsStderr, standard error points to the same file, so its output counts towards the
 * size too. The descriptor is shared under mu_, and the methods that write, rotate or close take
 * that lock.
 */
#include "cmd/tamsel/helper/http/helper_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "internal/base/quote.h"
#include "internal/base/support_paths.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

base::Result<std::string> helperLogPath() {
  // A variable that is set but empty counts as unset, and the default path is used.
  if (const char* value = std::getenv("PELMO_HELPER_LOG"); value != nullptr && value[0] != '\0') return std::string(value);
  std::string path = base::defaultHelperLogPath();
  if (path.empty()) return base::Error::New("cannot find the home folder");
  return path;
}

std::string helperLogTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  // The conversion may give a second later than t, which would make the milliseconds negative. For
  // t a quarter second before the epoch, a result of 0 is stepped back to -1, and the fraction
  // becomes .750.
  if (std::chrono::system_clock::from_time_t(seconds) > t) --seconds;
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::system_clock::from_time_t(seconds)).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  out += fraction;
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char zone[40];
  long magnitude = offset < 0 ? -offset : offset;
  // The sign is split off first so that hours and minutes both come from a positive number: an
  // offset of -12600 gives 3 and 30, written -03:30.
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
  return out + zone;
}

base::Error redirectHelperStderr(int fd) {
  // The duplicate doesn't inherit close-on-exec, so standard error stays open in programs the
  // helper starts, though the log's own descriptor does not.
  if (::dup2(fd, STDERR_FILENO) < 0) return base::Error::FromErrno(errno, "dup2", "standard error");
  return {};
}

HelperLog::~HelperLog() { close(); }

base::Result<std::unique_ptr<HelperLog>> HelperLog::open(const std::string& path, int64_t maxBytes, int backups,
                                                         bool ownsStderr) {
  // A bare file name has no parent, so no folder is made for it.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (std::string err = base::makePerUserFolder(folder); !err.empty()) {
      return base::Error::New("create helper log directory: " + err);
    }
  }
  if (std::string problem = base::perUserProblem(path, false); !problem.empty()) {
    return base::Error::New("open helper log: " + base::refusePerUserPlace(path, problem));
  }
  auto log = std::make_unique<HelperLog>();
  log->path_ = path;
  log->maxBytes_ = maxBytes;
  log->backups_ = backups;
  log->ownsStderr_ = ownsStderr;
  struct stat st{};
  // A file below the limit is carried on with, since openFile() appends; one at or over it becomes
  // a backup before the first new line.
  if (::stat(path.c_str(), &st) == 0 && st.st_size >= maxBytes) {
    if (base::Error err = log->shiftBackups()) return err;
  }
  if (base::Error err = log->openFile()) return err;
  return log;
}

base::Error HelperLog::openFile() {
  // A link in the log's place would send the log (and standard error) into another file.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Error::WithPrefix("open helper log: ", base::Error::FromErrno(errno, "open", path_));
  if (ownsStderr_) {
    if (base::Error err = redirectHelperStderr(fd)) {
      ::close(fd);
      return base::Error::WithPrefix("redirect helper stderr: ", err);
    }
  }
  // The old descriptor is closed only once the new one is fully in place. A failure above returns
  // with fd_ unchanged, so logging can go on through it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

base::Error HelperLog::shiftBackups() {
  auto failed = [](int errnum, std::string_view op, const std::string& name) {
    return base::Error::WithPrefix("rotate helper log: ", base::Error::FromErrno(errnum, op, name));
  };
  // With no backups to keep, the full log is simply deleted.
  if (backups_ <= 0) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return failed(errno, "remove", path_);
    return {};
  }
  auto backup = [&](int n) { return path_ + "." + std::to_string(n); };
  if (::unlink(backup(backups_).c_str()) != 0 && errno != ENOENT) return failed(errno, "remove", backup(backups_));
  // Goes from the highest number down, as rename replaces its target: going up would overwrite .2
  // with .1 before .2 had moved.
  for (int i = backups_ - 1; i >= 1; --i) {
    if (std::rename(backup(i).c_str(), backup(i + 1).c_str()) != 0 && errno != ENOENT) {
      return failed(errno, "rename", backup(i));
    }
  }
  if (std::rename(path_.c_str(), backup(1).c_str()) != 0 && errno != ENOENT) return failed(errno, "rename", path_);
  return {};
}

// The caller must hold mu_. The limit is a threshold and not a cap: with a limit of 1000, a
// 30-byte line added to 990 bytes leaves 1020, and only then does the file rotate.
void HelperLog::rotateIfNeededLocked() {
  if (fd_ < 0) return;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_size < maxBytes_) return;
  base::Error err = shiftBackups();
  if (!err) err = openFile();
  if (err) {
    std::string line = helperLogTimestamp(std::chrono::system_clock::now()) + " helper log rotation failed: " +
                       err.message() + "\n";
    // Written directly to the descriptor still held, because write() would lock mu_ a second time.
    [[maybe_unused]] ssize_t n = ::write(fd_, line.data(), line.size());
  }
}

base::Error HelperLog::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Before open() and after close() lines go to standard error instead.
  int fd = fd_ >= 0 ? fd_ : STDERR_FILENO;
  base::Error result;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Error::FromErrno(errno, "write", fd_ >= 0 ? path_ : "standard error");
      break;
    }
    // The system may take only part of the bytes; the loop goes on with the rest, under the lock,
    // so lines from other threads calling write() can't land in between.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Rotating after the whole text is out keeps a line from being split over two files. A failed
  // rotation is noted in the log, not in the result.
  rotateIfNeededLocked();
  return result;
}

void HelperLog::logf(std::string_view text) {
  std::string line = helperLogTimestamp(std::chrono::system_clock::now());
  line += ' ';
  // Event texts carry error messages with paths: a line feed in one must not forge a line.
  line += base::escapeControls(text);
  line += '\n';
  write(line);
}

void HelperLog::rotateIfNeeded() {
  std::lock_guard<std::mutex> lock(mu_);
  rotateIfNeededLocked();
}

base::Error HelperLog::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared even when closing failed, so a second call, such as the destructor's, does nothing and
  // can't close a reused number.
  fd_ = -1;
  if (rc != 0) return base::Error::FromErrno(errno, "close", path_);
  return {};
}

// Keeps frequent successful polling out of the log. GET /health answered 200 in 20 ms is quiet,
// but with status 503, or after a full second, it is logged. Paths must match exactly.
bool isQuietHelperRequest(std::string_view method, std::string_view path, int status,
                          std::chrono::steady_clock::duration took) {
  static constexpr std::string_view kQuietPaths[] = {"/health",         "/status",       "/history",
                                                     "/ideas",          "/account/status", "/account/login/poll",
                                                     "/cloud/status",   "/updates/status"};
  if (method != "GET" || status >= 400 || took >= std::chrono::seconds(1)) return false;
  for (std::string_view quiet : kQuietPaths) {
    if (path == quiet) return true;
  }
  return false;
}

// The returned handler keeps a reference to log, which must therefore outlive it.
HelperHandler logHelperRequestsTo(HelperLog& log, HelperHandler next,
                                  std::function<std::chrono::steady_clock::time_point()> now) {
  return [&log, next = std::move(next), now = std::move(now)](HelperRequest& request, HelperReply& reply) {
    auto start = now();
    // Faults below are answered by recoverHelperPanics, so every request comes back here.
    next(request, reply);
    // A status of 0 means the handler set none, and is counted as 200.
    int status = reply.status() == 0 ? 200 : reply.status();
    auto took = now() - start;
    if (!isQuietHelperRequest(request.method, request.path, status, took)) {
      auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
      log.write(helperLogTimestamp(std::chrono::system_clock::now()) + " " + request.method + " " + request.path + " " +
                std::to_string(status) + " " + std::to_string(millis) + "ms\n");
    }
    // Runs for quiet requests too, since redirected standard error can fill the file without any
    // call to write().
    log.rotateIfNeeded();
  };
}

}  // namespace tamsel
