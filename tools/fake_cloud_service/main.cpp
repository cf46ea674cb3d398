// The fake cloud service as a program, for a person trying the cloud from a terminal: it serves
// the cloud actions on loopback in front of an S3-compatible server and runs until SIGINT or
// SIGTERM. Under https it prints the file of the certificate authority to trust.
//
//   fake_cloud_service --storage 127.0.0.1:<port> [--listen 127.0.0.1:0] [--plain] [--part-size BYTES]
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "internal/testing/test_certificates.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"
#include "tools/fake_cloud_service/fake_upload_actions.h"

int main(int argc, char** argv) {
  tamsel::FakeCloudService::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--storage" && hasValue) {
      options.storageAddress = argv[++i];
    } else if (arg == "--listen" && hasValue) {
      options.listen = argv[++i];
    } else if (arg == "--part-size" && hasValue) {
      options.partSize = std::strtoll(argv[++i], nullptr, 10);
    } else if (arg == "--plain") {
      options.https = false;
    } else {
      std::cerr << "usage: fake_cloud_service --storage 127.0.0.1:<port> [--listen 127.0.0.1:0] [--plain] "
                   "[--part-size BYTES]\n";
      return 2;
    }
  }
  if (options.partSize < (int64_t{5} << 20)) options.partSize = int64_t{5} << 20;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    tamsel::FakeCloudService service(options);
    tamsel::FakeUploadActions uploads(service);
    tamsel::accountCredential credential = service.issueCredential();
    std::cout << "fake cloud service listening on " << service.origin() << "\n";
    if (options.https) std::cout << "certificate authority: " << testing_support::processTestCAFile() << "\n";
    std::cout << "access token: " << credential.accessToken << "\nrefresh token: " << credential.refreshToken
              << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
