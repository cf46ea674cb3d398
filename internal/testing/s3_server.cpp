#include "internal/testing/s3_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

std::string s3ServerProgram() {
  const std::string program = std::string(TAMSEL_FAKE_CLOUD_DIR) + "/node_modules/.bin/s3rver";
  return access(program.c_str(), X_OK) == 0 ? program : "";
}

base::Error S3Server::start(const std::string& dataDir, const std::string& bucket, int port) {
  stop();
  const std::string program = s3ServerProgram();
  if (program.empty()) return base::Error::New("s3rver is not installed: npm ci --prefix tools/fake_cloud");
  std::filesystem::create_directories(dataDir);
  const std::string log = dataDir + ".log";
  std::filesystem::remove(log);
  const std::string portText = std::to_string(port);
  const pid_t pid = fork();
  if (pid < 0) return base::Error::FromErrno(errno, "fork", program);
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execl(program.c_str(), program.c_str(), "-d", dataDir.c_str(), "-p", portText.c_str(), "-a", "127.0.0.1",
          "--silent", "--configure-bucket", bucket.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // Node takes a moment to start, longer on a loaded machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string marker = "S3rver listening on 127.0.0.1:";
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    if (size_t at = content.find(marker); at != std::string::npos) {
      const size_t end = content.find_first_not_of("0123456789", at + marker.size());
      if (end != std::string::npos) {
        port_ = std::stoi(content.substr(at + marker.size(), end - at - marker.size()));
        return {};
      }
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return base::Error::New("s3rver stopped at start: " + content);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return base::Error::New("s3rver did not start within 60 s");
}

void S3Server::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testing_support
