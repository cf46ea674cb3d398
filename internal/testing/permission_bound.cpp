/*
 * Runs body in a forked child, carries its text back through a pipe and splits it into lines in
 * the parent.
 */
#include "internal/testing/permission_bound.h"

#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace testing_support {

std::optional<std::vector<std::string>> runBoundByPermissions(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(fds[0]);
#ifdef __linux__
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      // Both numbers are below 32, so their bits lie in data[0].
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
      syscall(SYS_capset, &header, data);
    }
#endif
    const std::string out = body();
    ssize_t written = write(fds[1], out.data(), out.size());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  // Without this the parent's own write end would keep the read loop from ever seeing the end.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // Read before waiting: a child with more output than the pipe holds would otherwise block
  // forever.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (text == "skip") return std::nullopt;
  std::vector<std::string> lines;
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) lines.push_back("the child failed");
  // Only text ended by a newline counts: "a\nb\n" gives two lines, "a\nb" only "a".
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace testing_support
