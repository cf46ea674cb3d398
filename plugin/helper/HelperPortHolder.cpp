/*
 * Finds out who listens on a port and words the message that tells the user about it. On Linux the
 * lookup goes from the port to a socket's owner and inode in the kernel's TCP tables, then from
 * the inode to a process through the descriptor links under /proc, and last to that process's
 * short name. Each step may come up empty, and the message uses as much as was learned. The port
 * probe is independent of this: it tries a loopback connection and so also works where the tables
 * do not exist.
 */
#include "plugin/helper/HelperPortHolder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/runtime/UserTextIsolation.h"

namespace {

#if defined(__linux__)

// The table prints the state as hexadecimal text, so it is compared as a string; TCP_LISTEN is 10.
constexpr const char* listenState = "0A";

struct ListeningSocket {
  bool found = false;
  uid_t uid = 0;
  // Kept as text, since it is only ever matched against the text of a descriptor link.
  std::string inode;
};

// A line of /proc/net/tcp or tcp6: "sl local rem st tx:rx tr:when retr uid timeout inode ...".
ListeningSocket findListener(const char* table, int port) {
  ListeningSocket out;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  char portHex[8];
  // The table writes ports as four uppercase hexadecimal digits, so 8080 becomes ":1F90". The
  // colon ties the match to the whole port field.
  std::snprintf(portHex, sizeof portHex, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    // Only the end of the local field is compared, so a listener matches whatever address it is
    // bound to.
    if (state != listenState || !local.ends_with(portHex)) continue;
    try {
      out.uid = static_cast<uid_t>(std::stoul(uid));
    } catch (...) {
      continue;
    }
    out.found = true;
    out.inode = inode;
    return out;
  }
  return out;
}

// The process of this user whose descriptors include the socket; 0 when none can be seen.
pid_t findOwnProcess(const std::string& inode) {
  // The form in which /proc shows a socket descriptor's link target.
  const std::string wanted = "socket:[" + inode + "]";
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  while (found == 0) {
    dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdFolder = "/proc/" + name + "/fd";
    struct stat info {};
    // Skips other users' processes, and any that ended since the directory was read.
    if (::stat(("/proc/" + name).c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    DIR* descriptors = ::opendir(fdFolder.c_str());
    if (descriptors == nullptr) continue;
    while (dirent* fd = ::readdir(descriptors)) {
      char target[128];
      const auto length = ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      // "." and ".." are not links, so readlink fails on them and they are skipped here, as is a
      // descriptor closed meanwhile.
      if (length <= 0) continue;
      // readlink writes no terminating zero, so the string is built from the returned length.
      if (std::string(target, static_cast<size_t>(length)) == wanted) {
        found = static_cast<pid_t>(std::stol(name));
        break;
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return found;
}

#endif

}  // namespace

CorvalenPortHolder corvalenFindPortHolder(int port) {
  CorvalenPortHolder holder;
#if defined(__linux__)
  auto socket = findListener("/proc/net/tcp", port);
  // A listener on an IPv6 socket that also accepts IPv4 appears only in this second table.
  if (!socket.found) socket = findListener("/proc/net/tcp6", port);
  if (!socket.found) return holder;
  holder.found = true;
  holder.uid = socket.uid;
  // The descriptors of another user's process are normally unreadable, so the pid stays 0 and the
  // owner alone is reported.
  if (socket.uid != ::getuid()) return holder;
  holder.pid = findOwnProcess(socket.inode);
  if (holder.pid != 0) {
    std::ifstream comm("/proc/" + std::to_string(holder.pid) + "/comm");
    std::string name;
    // If the process has ended by now, the name stays empty and the message falls back to a
    // general wording.
    std::getline(comm, name);
    holder.program = juce::String::fromUTF8(name.c_str()).trim();
  }
#else
  // macOS: naming another process's sockets needs its task port; the message then says only
  // that something else answers.
  juce::ignoreUnused(port);
#endif
  return holder;
}

juce::String corvalenUnverifiedHelperMessage(const CorvalenPortHolder& holder, int port) {
  const juce::String portText(port);
  const juce::String later = " Pelmo will try again in a few minutes.";
  juce::String text = juce::String(corvalenUnverifiedHelperText) + " ";
  // Also the case on every system but Linux, where the lookup never finds a holder.
  if (!holder.found) {
    return text + "Another program answers on Pelmo's port " + portText +
           ". Quit it or restart the computer." + later;
  }
  if (holder.uid != ::getuid()) {
    return text + "Another user of this computer runs a program on Pelmo's port " + portText +
           " (often their own Pelmo). Ask them to quit it, or restart the computer." + later;
  }
  // Empty when the pid is unknown, so the sentences below read correctly with or without it.
  const auto process = holder.pid != 0 ? " (process " + juce::String(holder.pid) + ")" : juce::String();
  if (holder.program == "tamsel") {
    return text + "Another Pelmo helper" + process +
           " runs for another Pelmo installation or home folder and holds port " + portText +
           ". Quit the DAW that started it, or restart the computer." + later;
  }
  const auto name =
      holder.program.isNotEmpty() ? "\"" + isolatedUserText(holder.program) + "\"" : juce::String("Another program");
  return text + name + process + " is using Pelmo's port " + portText + ". Quit it, or restart the computer." +
         later;
}

bool corvalenPortHeld(int port) {
  // A larger number would wrap in the 16-bit cast below: 65536 would become port 0.
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool held = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    held = true;
  } else if (errno == EINPROGRESS) {
    // Loopback refuses at once when nothing listens; a handshake still pending after this wait
    // meets a full queue, which only a listener has.
    pollfd wait{fd, POLLOUT, 0};
    // The connection is non-blocking, so this bounds the whole probe to about 250 ms.
    const int ready = ::poll(&wait, 1, 250);
    int error = 0;
    socklen_t size = sizeof error;
    // Writable alone does not mean connected: a refused connection also ends the wait, and only a
    // socket error of 0 tells the two apart.
    held = ready == 0 || (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
  }
  ::close(fd);
  return held;
}
