#include "cmd/tamsel/cloud/presigned_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/tamsel/cloud/cloud_upload.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/s3_presign.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

TEST(PresignedTransfer, ExpiryIsJudgedOnlyWhenItCanBeRead) {
  const base::TimePoint now = base::fromUnixSeconds(1778491800);  // 2026-05-11T09:30:00Z
  struct Case {
    std::string query;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"X-Amz-Date=20260511T092000Z&X-Amz-Expires=599", true},   // one second past
      {"X-Amz-Date=20260511T092000Z&X-Amz-Expires=600", true},   // ends now
      {"X-Amz-Date=20260511T092000Z&X-Amz-Expires=601", false},  // one second left
      {"X-Amz-Date=20260511T092000Z&X-Amz-Expires=0", false},
      {"X-Amz-Date=20200511T092000Z&X-Amz-Expires=604801", false},
      {"X-Amz-Expires=1", false},
      {"X-Amz-Date=2026-05-11T09:20:00Z&X-Amz-Expires=1", false},
      {"x=1", false},
  };
  for (const Case& c : cases) {
    CloudTransferFailure f = checkCloudUploadURLExpiry("https://s.test/b/k?" + c.query, now);
    EXPECT_EQ(static_cast<bool>(f), c.expired) << c.query;
    if (f) {
      EXPECT_EQ(f.error.message(), "upload link expired");
      EXPECT_EQ(f.statusCode, 403);
      EXPECT_FALSE(f.retryable);
      EXPECT_TRUE(f.refreshPlan);
      EXPECT_TRUE(f.error.is(kCloudTransferRefreshPlan));
    }
  }
}

TEST(PresignedTransfer, StorageRepliesByStatus) {
  // One sentence for the producer; the storage's own words stay further down the error chain.
  const auto chainHolds = [](const base::Error& err, const std::string& text) {
    for (const base::Error* e = &err; !e->ok(); e = &e->cause()) {
      if (e->message() == text) return true;
    }
    return false;
  };
  const std::vector<std::pair<int, bool>> cases = {{408, true}, {425, true}, {429, true}, {500, true}, {503, true},
                                                   {599, true}, {400, false}, {403, false}, {404, false}};
  for (const auto& [status, retry] : cases) {
    CloudHTTPResponse reply;
    reply.status = status;
    reply.statusText = std::to_string(status) + " Reason";
    reply.body = "  detail\n";
    CloudTransferFailure f = cloudTransferStatusError(reply);
    EXPECT_EQ(f.retryable, retry) << status;
    EXPECT_FALSE(f.refreshPlan);
    EXPECT_EQ(f.statusCode, status);
    EXPECT_EQ(f.error.message(), "Pelmo cloud storage refused the transfer: " + std::to_string(status) + " Reason.");
    EXPECT_TRUE(chainHolds(f.error, std::to_string(status) + " Reason detail")) << status;
  }
  CloudHTTPResponse big;
  big.status = 503;
  big.statusText = "503 Service Unavailable";
  big.body = std::string(10000, 'x');
  EXPECT_EQ(cloudTransferStatusError(big).error.message(), "Pelmo cloud storage refused the transfer: 503 Service Unavailable.");
  EXPECT_TRUE(chainHolds(cloudTransferStatusError(big).error, "503 Service Unavailable " + std::string(4096, 'x')));
}

TEST(PresignedTransfer, ConcurrencySettings) {
  const std::vector<std::pair<const char*, int>> cases = {{" 8 ", 8}, {"0", 4}, {"-3", 4}, {"x", 4}, {"64", 16}, {"", 4}};
  for (const auto& [value, want] : cases) {
    setenv("PELMO_CLOUD_UPLOAD_CONCURRENCY", value, 1);
    EXPECT_EQ(cloudConcurrencyLimit("PELMO_CLOUD_UPLOAD_CONCURRENCY", 4), want) << value;
  }
  unsetenv("PELMO_CLOUD_UPLOAD_CONCURRENCY");
  EXPECT_EQ(cloudConcurrencyLimit("PELMO_CLOUD_UPLOAD_CONCURRENCY", 4), 4);
}

TEST(PresignedTransfer, BackOffEndsAtCancellation) {
  setCloudRetryUnitForTests(4s);
  const store::Context ctx = store::Context::WithCancel();
  // Cancelled once the back-off sleeps, however late a busy machine gets there.
  const pid_t sleeper = testing_support::currentThreadId();
  std::thread canceller([&] {
    EXPECT_TRUE(testing_support::waitUntilAsleep(sleeper));
    ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  base::Error err = sleepBeforeCloudUploadRetry(ctx, 4);  // 64 s unless cancelled
  canceller.join();
  setCloudRetryUnitForTests(250ms);
  EXPECT_TRUE(err.is(kCloudSyncCanceled));
  EXPECT_EQ(err.message(), "cloud sync canceled");
  // Ending far inside the back-off is the behaviour; the margin is for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(PresignedTransfer, MultipartGeometry) {
  constexpr int64_t MiB = 1 << 20;
  const store::CloudObject object{"sha256:x", "blob", 26 * MiB, "", ""};
  struct Case {
    int64_t number;
    int64_t size;  // planned, 0 when not given
    std::string url;
    std::string error;  // "" when valid
    int64_t offset;
    int64_t length;
  };
  const std::vector<Case> cases = {
      {1, 0, "u", "", 0, 8 * MiB},
      {4, 0, "u", "", 24 * MiB, 2 * MiB},
      {5, 0, "u", "multipart part 5 is outside the object", 0, 0},
      {4, 4 * MiB, "u", "multipart part 4 has invalid size", 0, 0},
      {0, 0, "u", "multipart part number is required", 0, 0},
      {2, 0, " ", "multipart part 2 is missing upload URL", 0, 0},
      {INT64_MAX, 0, "u", "multipart part 9223372036854775807 is outside the object", 0, 0},
  };
  for (const Case& c : cases) {
    base::Result<CloudMultipartJob> job = cloudMultipartJobForPart(object, 8 * MiB, {c.number, c.size, c.url, ""});
    if (c.error.empty()) {
      ASSERT_TRUE(job.ok()) << c.number << ": " << job.error().message();
      EXPECT_EQ(job->offset, c.offset);
      EXPECT_EQ(job->size, c.length);
    } else {
      ASSERT_FALSE(job.ok()) << c.number;
      EXPECT_EQ(job.error().message(), c.error);
    }
  }
}

TEST(PresignedTransfer, PlanRetriesNeedProgress) {
  store::CloudSyncJournal journal;
  CloudUploadPlanRetries retries(journal);
  journal.CompletedObjects = 1;
  EXPECT_TRUE(retries.allowRetry(journal));
  journal.CompletedObjects = 2;
  EXPECT_TRUE(retries.allowRetry(journal));
  // A part finished under a new upload id of a part number seen before is no progress.
  journal.MultipartUploads = {{"sha256:a", "blob", 10, "", "", "u1", 5, {{1, 5, "\"e\""}}}};
  EXPECT_TRUE(retries.allowRetry(journal));
  journal.MultipartUploads[0].UploadID = "u2";
  EXPECT_TRUE(retries.allowRetry(journal));
  EXPECT_EQ(retries.backoffAttempt(), 1);
  EXPECT_TRUE(retries.allowRetry(journal));
  EXPECT_EQ(retries.backoffAttempt(), 2);
  EXPECT_FALSE(retries.allowRetry(journal));
}

TEST(PresignedTransfer, SignatureOfThePublishedExample) {
  // The documented example of query signing (virtual-host style, no traffic is sent).
  testing_support::S3Endpoint endpoint;
  endpoint.origin = "https://examplebucket.s3.amazonaws.com";
  endpoint.bucket = "";
  endpoint.accessKey = "AKIAIOSFODNN7EXAMPLE";
  endpoint.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string url = testing_support::presignS3(endpoint, "GET", "test.txt", {}, 86400, 1369353600);
  EXPECT_NE(url.find("X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"),
            std::string::npos)
      << url;
}

// A loopback listener whose connections take little at a time (a 4 KiB receive buffer), its
// address in address; -1 when it cannot be made.
int smallBufferListener(sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  int small = 4096;
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// An object of size bytes, each the letter, in dir.
store::CloudObject objectOf(const testing_support::TempDir& dir, char letter, int64_t size) {
  store::CloudObject object;
  object.ID = "sha256:" + std::string(64, letter);
  object.Size = size;
  object.LocalPath = (dir / std::string(1, letter)).string();
  testing_support::writeFile(object.LocalPath, std::string(static_cast<size_t>(size), letter));
  return object;
}

// Upload progress counts what the receiver took, not what the socket buffers swallowed: the
// first report of an upload to a receiver that reads nothing yet is at most what its small
// receive buffer holds, where counting the bytes handed to the socket reported a buffer's
// worth at once. Once the receiver reads and answers, the whole object is reported. The same
// holds for the next upload on the connection kept from the first, whose socket libcurl does not
// name while it runs (its progress stood still until the object ended).
TEST(PresignedTransfer, UploadProgressCountsTheBytesTheReceiverTook) {
  sockaddr_in address{};
  const int listener = smallBufferListener(address);
  ASSERT_GE(listener, 0);

  constexpr int64_t kSize = 4 << 20;
  constexpr int kUploads = 2;
  testing_support::TempDir dir;
  const store::CloudObject object = objectOf(dir, 'b', kSize);

  std::mutex mu;
  std::condition_variable reported;
  std::vector<std::vector<int64_t>> reports(kUploads);
  int receiveBuffer = 0;
  int connections = 0;
  std::thread receiver([&] {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    connections++;
    socklen_t size = sizeof receiveBuffer;
    getsockopt(connection, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size);
    for (int upload = 0; upload < kUploads; ++upload) {
      {
        // Nothing is read until the sender has reported progress.
        std::unique_lock<std::mutex> lock(mu);
        reported.wait_for(lock, 60s, [&] { return !reports[upload].empty(); });  // the bound only stops a hang
      }
      std::string request;
      char buffer[4096];
      size_t headerEnd = std::string::npos;
      while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + kSize) {
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) headerEnd = request.find("\r\n\r\n");
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      (void)!write(connection, answer.data(), answer.size());
    }
    close(connection);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/object";
  for (int upload = 0; upload < kUploads; ++upload) {
    CloudTransferFailure sent = uploadCloudObjectAttempt(store::Context(), object, url, [&](int64_t bytes) {
      std::lock_guard<std::mutex> lock(mu);
      reports[upload].push_back(bytes);
      reported.notify_all();
    });
    EXPECT_FALSE(sent.error) << sent.error.message();
  }
  receiver.join();
  close(listener);
  EXPECT_EQ(connections, 1) << "the second upload went over the kept connection";
  for (int upload = 0; upload < kUploads; ++upload) {
    SCOPED_TRACE(upload);
    ASSERT_FALSE(reports[upload].empty());
    EXPECT_LE(reports[upload].front(), receiveBuffer) << "reported before the receiver read a byte";
    EXPECT_EQ(reports[upload].back(), kSize);
    for (size_t i = 1; i < reports[upload].size(); ++i) EXPECT_GT(reports[upload][i], reports[upload][i - 1]);
  }
}

// Once the last byte of a body is written, the sender waits for the reply; the bytes still in
// its send queue drain as the receiver takes them (on a slow line, a part's last few hundred
// kilobytes, half a second and more). Their progress is reported while they drain, not only when
// the reply comes: here the receiver takes the last 128 KiB a little at a time over more than a
// second before it answers, and the count moves many times meanwhile.
TEST(PresignedTransfer, UploadProgressMovesWhileTheLastBytesDrainBeforeTheReply) {
  sockaddr_in address{};
  const int listener = smallBufferListener(address);
  ASSERT_GE(listener, 0);

  constexpr int64_t kSize = 1 << 20;
  constexpr int64_t kTail = 128 << 10;
  testing_support::TempDir dir;
  const store::CloudObject object = objectOf(dir, 'c', kSize);

  std::thread receiver([&] {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    std::vector<char> buffer(64 << 10);
    size_t headerEnd = std::string::npos;
    auto bodyRead = [&] { return headerEnd == std::string::npos ? 0 : int64_t(request.size() - headerEnd - 4); };
    while (bodyRead() < kSize) {
      // The tail is taken 4 KiB at a time, 40 ms apart: about 1.3 s for the last 128 KiB.
      const bool tail = headerEnd != std::string::npos && bodyRead() >= kSize - kTail;
      if (tail) std::this_thread::sleep_for(40ms);
      const ssize_t n = read(connection, buffer.data(), tail ? 4096 : buffer.size());
      if (n <= 0) break;
      request.append(buffer.data(), static_cast<size_t>(n));
      if (headerEnd == std::string::npos) headerEnd = request.find("\r\n\r\n");
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!write(connection, answer.data(), answer.size());
    close(connection);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/object";
  std::vector<int64_t> reports;
  CloudTransferFailure sent = uploadCloudObjectAttempt(store::Context(), object, url, [&](int64_t bytes) {
    reports.push_back(bytes);
  });
  receiver.join();
  close(listener);
  EXPECT_FALSE(sent.error) << sent.error.message();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), kSize);
  const auto draining = std::count_if(reports.begin(), reports.end(),
                                      [](int64_t bytes) { return bytes > kSize - kTail && bytes < kSize; });
  EXPECT_GE(draining, 5) << "reports while the last bytes drained: " << draining;
}

}  // namespace
}  // namespace tamsel
