// The fake cloud service as a program, for a person trying the cloud from a terminal and for
// scripts that drive a real helper: it serves the cloud actions (sync and pull included) on loopback in
// front of an S3-compatible server and runs until SIGINT or SIGTERM. Under https it prints the
// file of the certificate authority to trust.
//
//   fake_cloud_service --storage 127.0.0.1:<port> [--listen 127.0.0.1:0] [--plain] [--part-size BYTES]
//                      [--log FILE] [--credential FILE] [--release VERSION] [--finalize-delay MS]
//
// --log appends every cloud action's request to FILE, one JSON line each; --credential writes an
// account credential the service accepts to FILE (mode 0600), as the helper's keychain keeps it;
// --release publishes a signed release of that version and prints its manifest's address and the
// public key it is signed with; --finalize-delay holds each "finalizeUploadedObjects" answer back
// that long, as a distant service answers (for benchmarks of the upload's finalization).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/testing/test_certificates.h"
#include "tools/fake_cloud_service/fake_cloud_history.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace {

// A stop must not wait on a client: a connection halfway through its header, or a request still
// waiting on the storage, would otherwise hold the process for as long as the client likes.
constexpr auto kStopLimit = std::chrono::seconds(3);

bool writeCredential(const std::string& path, const tamsel::accountCredential& credential) {
  base::Result<std::string> json = base::json::marshal(credential);
  if (!json.ok()) return false;
  const std::string text = *json + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// What the command line asks for.
struct programOptions {
  tamsel::FakeCloudService::Options service;
  std::string credentialFile;
  std::string release;
  std::chrono::milliseconds finalizeDelay{0};
};

// The options of the command line; none (after the usage is printed) for one it does not take.
std::optional<programOptions> parseArguments(int argc, char** argv) {
  programOptions parsed;
  tamsel::FakeCloudService::Options& options = parsed.service;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--storage" && hasValue) {
      options.storageAddress = argv[++i];
    } else if (arg == "--listen" && hasValue) {
      options.listen = argv[++i];
    } else if (arg == "--part-size" && hasValue) {
      options.partSize = std::strtoll(argv[++i], nullptr, 10);
    } else if (arg == "--log" && hasValue) {
      options.logFile = argv[++i];
    } else if (arg == "--credential" && hasValue) {
      parsed.credentialFile = argv[++i];
    } else if (arg == "--release" && hasValue) {
      parsed.release = argv[++i];
    } else if (arg == "--finalize-delay" && hasValue) {
      parsed.finalizeDelay = std::chrono::milliseconds(std::strtoll(argv[++i], nullptr, 10));
    } else if (arg == "--plain") {
      options.https = false;
    } else {
      std::cerr << "usage: fake_cloud_service --storage 127.0.0.1:<port> [--listen 127.0.0.1:0] [--plain] "
                   "[--part-size BYTES] [--log FILE] [--credential FILE] [--release VERSION] [--finalize-delay MS]\n";
      return std::nullopt;
    }
  }
  if (options.partSize < (int64_t{5} << 20)) options.partSize = int64_t{5} << 20;
  return parsed;
}

// Ends the service and the history on a thread of their own, for at most kStopLimit.
int stopService(std::unique_ptr<tamsel::FakeCloudService> service,
                std::unique_ptr<tamsel::FakeCloudHistory> history) {
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([stopped, owned = std::move(service), pulls = std::move(history)]() mutable {
    pulls.reset();
    owned.reset();
    stopped->set_value();
  }).detach();
  if (done.wait_for(kStopLimit) != std::future_status::ready) {
    std::cerr << "fake cloud service: clients still connected after " << kStopLimit.count() << " s; stopping anyway\n";
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<programOptions> parsed = parseArguments(argc, argv);
  if (!parsed) return 2;
  const tamsel::FakeCloudService::Options& options = parsed->service;
  const std::string& credentialFile = parsed->credentialFile;
  const std::string& release = parsed->release;
  const std::chrono::milliseconds finalizeDelay = parsed->finalizeDelay;
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::unique_ptr<tamsel::FakeCloudService> service;
  std::unique_ptr<tamsel::FakeCloudHistory> history;
  try {
    service = std::make_unique<tamsel::FakeCloudService>(options);
    // Each project gets its pulls from what its own syncs sent. "proj_1" is served from the
    // start: scripts link folders to it before (or without) creating it.
    tamsel::pluginCloudProject first;
    first.ID = "proj_1";
    first.OwnerUsername = "producer";
    first.Slug = "project-1";
    first.Visibility = "private";
    history = std::make_unique<tamsel::FakeCloudHistory>(*service, first);
    service->serveSyncActions([h = history.get(), finalizeDelay](const tamsel::FakeCloudService::Call& call) {
      h->recordSync(call);
      if (call.action == "finalizeUploadedObjects") std::this_thread::sleep_for(finalizeDelay);
    });
    tamsel::accountCredential credential = service->issueCredential();
    if (!credentialFile.empty() && !writeCredential(credentialFile, credential)) {
      std::cerr << "cannot write " << credentialFile << "\n";
      return 1;
    }
    std::cout << "fake cloud service listening on " << service->origin() << "\n";
    if (options.https) std::cout << "certificate authority: " << testing_support::processTestCAFile() << "\n";
    std::cout << "access token: " << credential.accessToken << "\nrefresh token: " << credential.refreshToken
              << std::endl;
    if (!release.empty()) {
      const auto published = service->publishRelease(release);
      std::cout << "release manifest: " << published.manifestURL << "\nrelease public key: " << published.publicKey
                << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  return stopService(std::move(service), std::move(history));
}
