/*
 * Restarts the DAW through a child script: it chooses the project file to reopen, builds the
 * script's arguments, spawns it and later turns its exit code into a result. pollRestart takes no
 * lock itself, so its caller must hold restartMutex, as corvalenStartHostRestart does. A
 * restartChild of 1 or more means a child not yet reaped, and it bars a second restart. If the
 * host's windows were asked to close, corvalenNoteHostExiting creates the marker file as the host
 * exits.
 */
#include "plugin/editor/HostRestart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plugin/runtime/HostShutdown.h"

std::mutex restartMutex;
int restartChild = -1;
// The outcome of the latest restart; it is also ok while the script is still running.
juce::Result restartResult = juce::Result::ok();

namespace {

// The file the running script watches for, empty when it watches none. Under `restartMutex`;
// never destroyed, since the host's exit handlers read it.
std::string& exitingMarker() {
  static auto* path = new std::string();
  return *path;
}

const char* const notCompletedText = "The DAW restart could not be completed. Please try again.";

juce::Result outcomeOfExit(int status) {
  // A script ended by a signal has no exit code and gets the general text at the end.
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0:
        return juce::Result::ok();
      case 11:
        return juce::Result::fail("The DAW declined the quit request. Please try again.");
      case 12:
        return juce::Result::fail(
            "The DAW stayed open. Finish or cancel its save dialog, then try Restart DAW again.");
      case 13:
        return juce::Result::fail("The DAW closed but could not reopen. Please open it again.");
      default:
        return juce::Result::fail("The DAW restart could not be started. Please restart it manually or try again.");
    }
  }
  return juce::Result::fail(notCompletedText);
}

// Checked before a juce::File is built, which expects an absolute path.
bool startsLikeAbsolutePath(const juce::String& path) { return path.startsWith("/") || path.startsWith("~"); }

}  // namespace

void pollRestart() {
  if (restartChild < 1) return;
  int status = 0;
  const pid_t answer = ::waitpid(static_cast<pid_t>(restartChild), &status, WNOHANG);
  // WNOHANG gives 0 while the script still runs, so the child is kept for the next poll.
  if (answer == 0) return;
  if (answer < 0) {
    // An interrupted call says nothing about the child. After any other error its exit code cannot
    // be had, so the child is given up.
    if (errno == EINTR) return;
    restartChild = -1;
    restartResult = juce::Result::fail(notCompletedText);
    return;
  }
  // Once reaped, the process id may be reused by the system and must not be waited for again.
  restartChild = -1;
  restartResult = outcomeOfExit(status);
}

juce::String corvalenRestartDocument(const CorvalenHostDocuments& host, const juce::String& hostProjectFolder) {
  const auto answer = detectHostProjectSet(host);
  juce::String document = answer.path.trim();
  if (document.isEmpty()) {
    // The DAW offers an unsaved set by itself when it starts again.
    if (answer.currentDocumentUnsaved) return {};
    const auto folderPath = hostProjectFolder.trim();
    if (!startsLikeAbsolutePath(folderPath)) return {};
    const juce::File folder(folderPath);
    if (!folder.isDirectory()) return {};
    int64_t newest = 0;
    // Looks at the folder's own files, not those in subfolders.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles)) {
      const auto file = entry.getFile();
      const auto extension = file.getFileExtension().toLowerCase();
      if (extension != ".als" && extension != ".flp") continue;
      const auto modified = file.getLastModificationTime().toMilliseconds();
      // The first match is taken whatever its time, and a later one must be strictly newer: with
      // times 100, 300 and 300 the second file wins.
      if (document.isEmpty() || modified > newest) {
        document = file.getFullPathName();
        newest = modified;
      }
    }
  }
  if (!startsLikeAbsolutePath(document)) return {};
  // juce::File expands a leading "~"; the opener is given the expanded path.
  const juce::File file(document);
  // A project file that no longer exists gives an empty path instead of one that cannot be opened.
  return file.existsAsFile() ? file.getFullPathName() : juce::String();
}

juce::StringArray corvalenRestartCommand(const CorvalenHostIdentity& identity, const juce::String& document,
                                          int waitSeconds, bool windowsAsked, const juce::String& exitingFile) {
  auto command = corvalenRestartInterpreter();
  // The script gets these by position, so an empty document is still passed as an argument.
  command.addArray({juce::String(identity.processId), identity.applicationPath,
                    juce::String::formatted("%.6f", identity.launchTimeSeconds), juce::String(waitSeconds), document});
#if !defined(__APPLE__)
  command.add(windowsAsked ? "asked" : "signal");
  // Passed even when empty, so the number of arguments stays the same.
  command.add(windowsAsked ? exitingFile : juce::String());
#else
  juce::ignoreUnused(windowsAsked, exitingFile);
#endif
  return command;
}

juce::Result corvalenStartHostRestart(const CorvalenHostProcess& host, CorvalenProcessSpawner& spawner,
                                      const juce::String& document, const juce::File& exitingFile) {
#if !defined(__APPLE__)
  // Once per module load: the registry keeps the callback across module releases.
  static const bool watchingExit = [] {
    corvalenOnHostWillTerminate([] {
      if (corvalenHostIsTerminating()) corvalenNoteHostExiting();
    });
    return true;
  }();
  juce::ignoreUnused(watchingExit);
#endif
  std::lock_guard<std::mutex> lock(restartMutex);
  // Reaps a script that has ended, so that it does not block this new restart.
  pollRestart();
  // Returned without touching restartResult, which belongs to the restart that is running.
  if (restartChild >= 1) return juce::Result::fail("A DAW restart is already in progress.");
  const auto identity = host.identity();
  if (!identity.has_value()) {
    restartResult = juce::Result::fail("This host cannot restart automatically. Please restart your DAW manually.");
    return restartResult;
  }
  // A signal makes many programs quit without asking to save: the host's windows are asked to
  // close instead whenever it has one, once the script that waits for the quit runs.
  const bool askWindows = host.windowsThatCanClose() > 0;
  juce::String exitingPath;
  if (askWindows && exitingFile != juce::File()) {
    // A marker left from an earlier restart would announce an exit that has not happened, so it
    // goes before the script starts. The folder is made now, which leaves the exit handler just
    // one file to create.
    exitingFile.deleteFile();
    exitingFile.getParentDirectory().createDirectory();
    exitingPath = exitingFile.getFullPathName();
  }
  const auto outcome = spawner.spawn(corvalenRestartCommand(*identity, document, 120, askWindows, exitingPath));
  if (!outcome.prepared) {
    // Neither failure sets restartChild, so another attempt can be made at once.
    restartResult = juce::Result::fail("Could not prepare the DAW restart process.");
  } else if (outcome.processId < 1) {
    restartResult = juce::Result::fail("Could not launch the DAW restart process: " +
                                       juce::String(std::strerror(outcome.errorNumber)));
  } else {
    restartChild = outcome.processId;
    restartResult = juce::Result::ok();
    // Also assigned when empty, which clears the marker path of an earlier restart.
    exitingMarker() = exitingPath.toStdString();
    if (askWindows) host.askWindowsToClose();
  }
  return restartResult;
}

void corvalenNoteHostExiting() {
  // The exit handlers may run while another thread holds the lock: they do not wait for it.
  std::unique_lock<std::mutex> lock(restartMutex, std::try_to_lock);
  // If the lock is taken, no script runs or no marker was set, the host exits without leaving one.
  if (!lock.owns_lock() || restartChild < 1 || exitingMarker().empty()) return;
  // The file's existence is the whole message; nothing is written to it.
  const int file = ::open(exitingMarker().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (file >= 0) ::close(file);
}
