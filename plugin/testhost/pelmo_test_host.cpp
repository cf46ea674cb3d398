// A small VST3 host for tests and the demo. It loads a built Pelmo.vst3 through JUCE's VST3
// hosting and runs one check:
//   audio          stereo audio passes through bit-exact; with the input bus off the outputs are silent
//   state          a project folder set through the state survives save, a new instance and load
//   editor N       opens and closes the editor N times (needs an X display), the helper it starts
//                  on a free loopback port, and unloads the module right after the last close
//   editor-forks N the same while short-lived threads of this host start programs (/bin/sleep): each
//                  must run on, unchanged, after its thread ended
//   editor-early N the same, each window closed 0 to 80 ms after its web view was made, while its
//                  page still loads; then every closed window's view must be destroyed and its
//                  child process gone, and one more window must show its page
//   print-state [FOLDER]   prints the plug-in's state chunk (after loading FOLDER through it)
//   editor-dump FOLDER [TICKS]   builds the editor for FOLDER inside the module against the real
//                  helper (started as the plug-in starts it, on a free loopback port), runs TICKS
//                  timer ticks (default 6) and prints every control as JSON, with the editor's
//                  construction time and memory; fails when the helper never came online
//   web-state FOLDER [TICKS]   the same editor's web state (what its page is sent), one JSON document
//   web-actions FOLDER [ACTION... | --file FILE | -]   carries out page actions (JSON objects, one per
//                  argument, per line of FILE or of standard input) on that editor after 2 ticks
//                  and prints one JSON line per action: the action, the flash line's text, the
//                  active overlay and the web state that followed
//   flows FOLDER EDITED-COPY   runs the window's flows for FOLDER inside the module against the
//                  real helper (as editor-dump): saves with a note, copies EDITED-COPY's files over
//                  the project, waits for the status rows, opens the history and a snapshot's
//                  details; prints the flash and the list per tick
//   page           opens a window with the plug-in's web view inside the module and waits until its
//                  page reports back over the bridge (needs an X display)
//   page-states DIR [SHOTS]   shows the real page in the module's web view, hands it every window
//                  state DIR holds (*.json, in name order) and checks that each one rendered;
//                  with SHOTS writes a PNG of the window per state there (needs an X display)
//   window FOLDER  opens the plug-in's window on FOLDER ("" for none), as a DAW does, against the real helper
//                  (started by the module on a free loopback port), then answers one command per
//                  line of standard input with one line on standard output, for a script that
//                  drives the window with real input events (needs an X display):
//                    wait-ready [S]      "ready MS" once the page announced itself and the helper
//                                        answers (at most S seconds, default 90); "no-page ..."
//                                        when the window has no web view; else "error ..."
//                    control ID          "control ID X Y W H ENABLED VISIBLE CAUGHT-UP": the
//                                        control's rectangle on the screen, and whether the page
//                                        has drawn every state sent to it
//                    wait-list TEXT [S]  "found" once a row of the window's list holds TEXT
//                    wait-text TEXT [S]  "found" once any control or row holds TEXT (both as
//                                        shown: the isolates around user texts read as nothing)
//                    probe               the window's state as one JSON line
//                    answer R [FIELDS]   answers the window's menu or dialog with R (and a JSON
//                                        object of field values) as its page does: "answered
//                                        FLASH" with the flash line then, or "error ..." (also
//                                        when the window refuses R: a disabled or unknown item)
//                    picture PATH        writes a PNG of the window; "written PATH"
//                    tooltip [S]         "tooltip X Y W" once the window shows a tooltip of the
//                                        page (its top edge, in window pixels), within S seconds
//                                        (default 0: looked at once); else "none"
//                    page-action JSON    carries out one page action as the page sends it, for
//                                        what the page draws apart from the controls (the
//                                        flash toast's buttons): "done FLASH"
//                    wait-note FILE [S]  "caught-up HELD ALL" once the plug-in holds the note FILE
//                                        gives (HELD ms after the command) and its page has drawn
//                                        every state sent to it since (ALL ms)
//                    refresh-ideas       every window asks for its ideas again: "refreshing"
//                    choose-folder PATH  from then on the window's folder choosers answer PATH
//                                        (an absolute path; "" cancels) instead of showing a
//                                        dialog: "choosing PATH"
//                    first-opening       "first-opening held MS waited MS": the process's first
//                                        opening (this window's), measured as `openings` measures
//                                        each of its own
//                    reopen              closes the window and opens the instance's window again:
//                                        "reopened"
//                    other-window [S]    a second instance's window on the same folder: "other-ready
//                                        MS" once both windows show their page
//                    close-other         closes that window: "other-closed"
//                    remove-other        closes it and deletes its instance: "other-removed"
//                    wait-mode MODE [MS] "mode MODE MS" once the window's list shows the view MODE
//                                        (at most MS milliseconds, default 1000)
//                    openings N          N times closes the window and opens the instance's window
//                                        in a new host window (dark before it maps, as a DAW's
//                                        is), as a DAW does, taking a picture of the plug-in's
//                                        window every 20 ms for 1 s from its mapping on (on a
//                                        thread of its own): "openings N white W pictures P/T
//                                        held MS waited MS [...]", W openings with a white
//                                        picture, P white pictures of T, the longest single
//                                        message the host's loop ran in the 3 s after an opening
//                                        (the window's making, which a host runs as one, counted)
//                                        and the longest time a message waited (off the CPU by
//                                        its own doing), and per opening its figures
//                    quit                closes the window and stops the helper
//   bare-note      a window of the plug-in's size with the plug-in's kind of web view whose page is
//                  one text area where the note field is (the typing benchmark's floor), driven
//                  like the window with wait-ready, control snapshot-note, wait-note and quit
//   idle FOLDER S [BASELINE]  the plug-in's idle cost: CPU time of this host and every process
//                  below it (the web view's, the helper) over S seconds each, the host alone before
//                  it loads the plug-in, the VST3 bundle BASELINE (any plug-in; the benchmark's
//                  does nothing) loaded without a window and unloaded again, the plug-in loaded
//                  without a window, with the window open on FOLDER ("" for none) once its page
//                  settled, and after it closed; one line per phase with the share of one core, and
//                  each process's share, and the plug-in's share over BASELINE (needs an X display;
//                  the host's own loop waits, as a DAW's would)
//   helper-removals N   N times: adds an instance, starts the helper as its window does (on a free
//                  loopback port, idle deadline 1 s) and removes the instance, the module kept
//                  loaded; the helper exits at its deadline after or before the removal; then once
//                  with the module unloaded first. Fails when any round leaves a dead child
//   unload N       N times: loads the module, starts a request against a helper that never
//                  answers, and unloads the module while it runs; then once with a stray thread of
//                  the module still running, and once with a job that ignores its stop signal past
//                  the shutdown budget
// Exit status 0 when the check passed, 1 when it failed, 2 on wrong usage.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "plugin/editor/WindowAtoms.h"
#include "plugin/editor/WindowPaintPacing.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/testhost/HelperPortPick.h"
#include "plugin/testhost/HostThreadForks.h"
#include "plugin/testhost/MessageHold.h"
#include "plugin/testhost/OpeningCapture.h"
#include "plugin/testhost/ProcessTreeCpu.h"
#include "plugin/testhost/TestHostHooks.h"
#include "plugin/testing/DeadChildren.h"
#include "plugin/testing/StubHelperServer.h"

extern "C" char** environ;

#if defined(__SANITIZE_ADDRESS__)
// The host unloads the module before it exits, as a DAW does: LeakSanitizer then reports what the
// module's libraries (GTK, WebKit, fontconfig) keep for the process's life, in frames of a module
// that is gone and cannot be named. A run that wants the check anyway sets ASAN_OPTIONS itself.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace juce {
// JUCE's Linux message loop step; the plug-in allows no modal loops, so the host pumps itself.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

void pumpMessages(int milliseconds) {
  const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
  while (juce::Time::getMillisecondCounter() < end) {
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(2);
  }
}

// A window of this host. JUCE flushes each window's repaints on a timer at the display's rate
// (100 Hz under Xvfb), pending or not; this host paints nothing of its own (its windows hold the
// plug-in's window, or nothing), so they take the slow rate the module gives its own windows, and
// the idle figures are not mostly that timer's.
std::unique_ptr<juce::DocumentWindow> makeHostWindow(const juce::String& title) {
  corvalenPaceWindowPainting();
  auto window = std::make_unique<juce::DocumentWindow>(title, juce::Colours::black, 0);
  window->setUsingNativeTitleBar(true);
  return window;
}

int fail(const juce::String& message) {
  std::cerr << "pelmo_test_host: " << message << std::endl;
  return 1;
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format, const juce::String& path,
                                                juce::String& error) {
  juce::OwnedArray<juce::PluginDescription> types;
  format.findAllTypesForFile(types, path);
  if (types.isEmpty()) {
    error = "no plug-in found in " + path;
    return nullptr;
  }
  return format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
}

// The plug-in's own chunk inside JUCE's hosting state: the component state, without the
// private trailer JUCE's VST3 wrapper appends after the chunk's own length.
juce::MemoryBlock componentState(juce::AudioPluginInstance& instance) {
  juce::MemoryBlock hostState;
  instance.getStateInformation(hostState);
  const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
  juce::MemoryBlock component;
  if (xml == nullptr) return component;
  if (auto* child = xml->getChildByName("IComponent")) component.fromBase64Encoding(child->getAllSubText());
  if (component.getSize() >= 9 && std::memcmp(component.getData(), "VC2!", 4) == 0) {
    const auto length = static_cast<size_t>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(component.getData()) + 4));
    if (8 + length + 1 <= component.getSize()) component.setSize(8 + length + 1);
  }
  return component;
}

void setComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk) {
  juce::XmlElement state("VST3PluginState");
  state.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
  juce::MemoryBlock hostState;
  juce::AudioProcessor::copyXmlToBinary(state, hostState);
  instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
}

juce::MemoryBlock chunkWithFolder(const juce::String& folder) {
  juce::XmlElement xml("CorvalenState");
  xml.setAttribute("schemaVersion", 1);
  xml.setAttribute("projectFolder", folder);
  juce::MemoryBlock chunk;
  juce::AudioProcessor::copyXmlToBinary(xml, chunk);
  return chunk;
}

juce::String chunkText(const juce::MemoryBlock& chunk) {
  if (chunk.getSize() < 9) return {};
  return juce::String::fromUTF8(static_cast<const char*>(chunk.getData()) + 8, static_cast<int>(chunk.getSize()) - 9);
}

int checkAudio(juce::AudioPluginInstance& instance) {
  instance.enableAllBuses();
  instance.prepareToPlay(48000.0, 256);
  juce::AudioBuffer<float> buffer(2, 256);
  juce::Random random(7);
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 256; ++i) buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
  const juce::AudioBuffer<float> input(buffer);
  juce::MidiBuffer midi;
  instance.processBlock(buffer, midi);
  for (int ch = 0; ch < 2; ++ch) {
    if (std::memcmp(buffer.getReadPointer(ch), input.getReadPointer(ch), 256 * sizeof(float)) != 0)
      return fail("channel " + juce::String(ch) + " was changed on its way through");
  }
  instance.releaseResources();

  // No input, two outputs: whatever the buffer held must not be heard.
  auto layout = instance.getBusesLayout();
  layout.inputBuses.getReference(0) = juce::AudioChannelSet::disabled();
  const bool applied = instance.setBusesLayout(layout);
  std::cout << "0 in/2 out layout " << (applied ? "applied" : "refused by the plug-in; input bus deactivated")
            << std::endl;
  if (!applied && instance.getBusCount(true) > 0) instance.getBus(true, 0)->enable(false);
  instance.prepareToPlay(48000.0, 256);
  buffer.makeCopyOf(input);
  instance.processBlock(buffer, midi);
  for (int ch = 0; ch < 2; ++ch) {
    if (buffer.getMagnitude(ch, 0, 256) != 0.0f) return fail("output " + juce::String(ch) + " is not silent without input");
  }
  instance.releaseResources();
  std::cout << "audio: pass-through bit-exact, outputs silent without input" << std::endl;
  return 0;
}

int checkState(juce::VST3PluginFormat& format, const juce::String& path, juce::AudioPluginInstance& first) {
  const auto folder = juce::String::fromUTF8("/tmp/Caf\xc3\xa9 & \"Song\" <Project>");
  setComponentState(first, chunkWithFolder(folder));
  const auto saved = componentState(first);
  if (!chunkText(saved).contains("projectFolder=\"/tmp/Caf&#233; &amp; &quot;Song&quot; &lt;Project&gt;\""))
    return fail("saved chunk does not hold the folder: " + chunkText(saved));
  juce::String error;
  auto second = load(format, path, error);
  if (second == nullptr) return fail(error);
  setComponentState(*second, saved);
  const auto again = componentState(*second);
  if (again != saved) return fail("state changed on reload: " + chunkText(again));
  std::cout << "state: " << chunkText(saved) << " survived a new instance" << std::endl;
  return 0;
}

// The shared object inside a Linux VST3 bundle, as JUCE's hosting opens it.
juce::File bundleBinary(const juce::String& bundlePath) {
  struct utsname name {};
  ::uname(&name);
  const juce::File bundle(bundlePath);
  return bundle.getChildFile("Contents")
      .getChildFile(juce::String(name.machine) + "-linux")
      .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

bool isMapped(const juce::File& binary) {
  return juce::File("/proc/self/maps").loadFileAsString().contains(binary.getFullPathName());
}

// Points the loaded module's helper at a loopback port of this run's own: the editors start the
// bundled helper there, never on the fixed port that a developer's helper or another check holds.
// Returns the function that stops the helpers the module started (null when there are no hooks).
PelmoTestHostStopHelpers useOwnHelperPort(const juce::String& path, bool& failed, int* chosenPort = nullptr) {
  failed = false;
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto use = reinterpret_cast<PelmoTestHostUseHelperAddress>(::dlsym(handle, pelmoTestHostUseHelperAddressSymbol));
  auto stop = reinterpret_cast<PelmoTestHostStopHelpers>(::dlsym(handle, pelmoTestHostStopHelpersSymbol));
  ::dlclose(handle);
  if (use == nullptr || stop == nullptr) return nullptr;
  const int port = pelmo_testhost::helperPortOutsideEphemeralRange();
  failed = port <= 0 || use(("127.0.0.1:" + juce::String(port)).toRawUTF8()) != 1;
  if (chosenPort != nullptr) *chosenPort = port;
  return stop;
}

struct ProbeReceiver {
  juce::var value;
  bool done = false;
};

void receiveProbe(const char* json, void* context) {
  auto* receiver = static_cast<ProbeReceiver*>(context);
  receiver->value = juce::JSON::parse(juce::String::fromUTF8(json));
  receiver->done = true;
}

using PelmoTestHostProbe = int (*)(PelmoTestHostDumpWriter, void*);

// The module's probe of its open window, or nullptr for a module built without test hooks.
PelmoTestHostProbe windowProbe(const juce::String& path) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto probe = reinterpret_cast<PelmoTestHostProbe>(::dlsym(handle, "pelmoTestHostProbeEditor"));
  ::dlclose(handle);
  return probe;
}

// What the open window reports, pumping messages until the module answers.
// A module whose messages stopped may answer after the time-out: its receiver is then left to it.
juce::var probeWindow(PelmoTestHostProbe probeEditor, int timeoutMs = 10000) {
  auto receiver = std::make_unique<ProbeReceiver>();
  if (probeEditor(receiveProbe, receiver.get()) != 1) return juce::var();
  const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
  while (!receiver->done && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
  if (!receiver->done) {
    receiver.release();
    return juce::var();
  }
  return receiver->value;
}

// Answers the open window's overlay through the module's hook; its reply, or void.
juce::var answerWindowOverlay(const juce::String& path, int result, const juce::String& fieldsJson) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  auto answer = reinterpret_cast<PelmoTestHostAnswerOverlay>(::dlsym(handle, pelmoTestHostAnswerOverlaySymbol));
  ::dlclose(handle);
  ProbeReceiver receiver;
  if (answer == nullptr ||
      answer(result, fieldsJson.isNotEmpty() ? fieldsJson.toRawUTF8() : nullptr, receiveProbe, &receiver) != 1)
    return {};
  const auto end = juce::Time::getMillisecondCounter() + 10000u;
  while (!receiver.done && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
  return receiver.value;
}

// Carries out one page action on the open window through the module's hook; its reply, or void.
juce::var sendWindowPageAction(const juce::String& path, const juce::String& actionJson) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  auto act = reinterpret_cast<PelmoTestHostPageAction>(::dlsym(handle, pelmoTestHostPageActionSymbol));
  ::dlclose(handle);
  ProbeReceiver receiver;
  if (act == nullptr || act(actionJson.toRawUTF8(), receiveProbe, &receiver) != 1) return {};
  const auto end = juce::Time::getMillisecondCounter() + 10000u;
  while (!receiver.done && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
  return receiver.value;
}

// What a hook of the module writes once on its message thread (at most 10 s), or void.
juce::var askHook(PelmoTestHostProbe hook) {
  ProbeReceiver receiver;
  if (hook == nullptr || hook(receiveProbe, &receiver) != 1) return {};
  const auto end = juce::Time::getMillisecondCounter() + 10000u;
  while (!receiver.done && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
  return receiver.value;
}

// The open window's note and its page's unread events through the module's hook, or void.
juce::var windowNote(const juce::String& path) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  auto note = reinterpret_cast<PelmoTestHostProbe>(::dlsym(handle, pelmoTestHostEditorNoteSymbol));
  ::dlclose(handle);
  return askHook(note);
}

// Whether the page of a window's note (windowNote) draws the window's last state: nothing due,
// every event read and every state sent drawn. A real click before then lands on what the page
// showed before (a dialog already answered swallows it).
bool pageCaughtUp(const juce::var& note) {
  return !static_cast<bool>(note["due"]) && static_cast<int>(note["unread"]) == 0 &&
         static_cast<int>(note["undrawn"]) == 0;
}

// Waits until the open window's page has announced itself, or the window turned out to hold no
// web view; false when neither happened in time.
bool waitForPage(PelmoTestHostProbe probeEditor, int seconds) {
  const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
  while (juce::Time::getMillisecondCounter() < end) {
    const auto last = probeWindow(probeEditor);
    if (static_cast<bool>(last["found"]) && !static_cast<bool>(last["webView"])) return true;
    if (static_cast<bool>(last["pageReady"])) return true;
    pumpMessages(100);
  }
  return false;
}

// The module's count of closed windows' web views not destroyed yet, or nullptr.
using PelmoTestHostViewsClosing = int (*)();
PelmoTestHostViewsClosing webViewsClosingHook(const juce::String& path) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto closing = reinterpret_cast<PelmoTestHostViewsClosing>(::dlsym(handle, "pelmoTestHostWebViewsClosing"));
  ::dlclose(handle);
  return closing;
}

// The parent named by a /proc/PID/stat text, "PID (COMM) STATE PPID ...", or -1. The name may hold
// spaces and parentheses, so the fields are read after its last ')'; that text starts with a
// space, which must not count as an empty first field.
int parentInStat(const juce::String& stat) {
  const auto fields =
      juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trimStart(), " ", "");
  return fields.size() > 1 ? fields[1].getIntValue() : -1;
}

// Children of this host running the web view's program, exited ones not yet reaped included.
int webViewChildrenLeft() {
  int count = 0;
  const auto self = ::getpid();
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
    const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
    const auto name = stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
    if (name == "pelmo-web-view" && parentInStat(stat) == self) ++count;
  }
  return count;
}

// The processes below this one (children, theirs, and so on).
std::vector<int> descendants() {
  std::map<int, int> parents;
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
    const int parent = parentInStat(entry.getFile().getChildFile("stat").loadFileAsString());
    if (parent >= 0) parents[entry.getFile().getFileName().getIntValue()] = parent;
  }
  std::vector<int> found{static_cast<int>(::getpid())};
  for (size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// What each descriptor of a process above 2 refers to ("socket:[123]", "pipe:[45]", a path).
std::map<int, juce::String> descriptorTargets(int pid) {
  std::map<int, juce::String> targets;
  const juce::File folder("/proc/" + juce::String(pid) + "/fd");
  for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories)) {
    const int fd = entry.getFile().getFileName().getIntValue();
    char target[512] = {};
    const auto length = ::readlink(entry.getFile().getFullPathName().toRawUTF8(), target, sizeof target - 1);
    if (fd > 2 && length > 0) targets[fd] = juce::String(target, static_cast<size_t>(length));
  }
  return targets;
}

juce::String processName(int pid) {
  return juce::File("/proc/" + juce::String(pid) + "/comm").loadFileAsString().trim();
}

// The web view's processes share with this host only the view's two pipes, held by its direct
// child: never a socket (the bridge's listener, its connections, the host's socketpairs) or
// another pipe of the host's. Empty when that holds, else what leaked. Only sockets and pipes are
// compared: their targets name one object each, while every eventfd reads "anon_inode:[eventfd]"
// and two opens of one path are not one descriptor.
juce::String descriptorsLeakedToWebView() {
  std::set<juce::String> hostHolds;
  for (const auto& [fd, target] : descriptorTargets(::getpid())) {
    if (target.startsWith("socket:") || target.startsWith("pipe:")) hostHolds.insert(target);
  }
  juce::StringArray leaks;
  for (const int pid : descendants()) {
    const bool child = processName(pid) == "pelmo-web-view";
    int pipes = 0;
    for (const auto& [fd, target] : descriptorTargets(pid)) {
      if (hostHolds.count(target) == 0) continue;
      if (child && target.startsWith("pipe:") && ++pipes <= 2) continue;
      leaks.add(processName(pid) + " " + juce::String(pid) + " fd " + juce::String(fd) + " " + target);
    }
  }
  return leaks.joinIntoString(", ");
}

// What this host held before it loaded the module: the host's own descriptors, which are its
// business, not the module's.
std::set<juce::String> hostDescriptorsBeforeModule;

// A program this host starts while the module's web view is up (as a DAW starts its own helpers)
// inherits no pipe or socket of the module's: JUCE's view pipes, its message queue's socketpair,
// the bridge's sockets. Empty when that holds, else what leaked.
juce::String moduleDescriptorsLeakedToOtherChild() {
  char program[] = "sleep";
  char seconds[] = "60";
  char* arguments[] = {program, seconds, nullptr};
  pid_t child = 0;
  // posix_spawn returns once the child has run exec: what it holds now is what it keeps.
  if (::posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0) return "(sleep could not be started)";
  std::set<juce::String> hostHolds;
  for (const auto& [fd, target] : descriptorTargets(::getpid())) hostHolds.insert(target);
  juce::StringArray leaks;
  for (const auto& [fd, target] : descriptorTargets(child)) {
    const bool shared = hostHolds.count(target) != 0 && hostDescriptorsBeforeModule.count(target) == 0;
    if (shared && (target.startsWith("pipe:") || target.startsWith("socket:")))
      leaks.add("fd " + juce::String(fd) + " " + target);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return leaks.joinIntoString(", ");
}

// Files under `folder` whose bytes hold `secret`.
juce::StringArray filesHolding(const juce::File& folder, const juce::String& secret) {
  juce::StringArray found;
  if (!folder.isDirectory()) return found;
  for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles)) {
    juce::MemoryBlock bytes;
    if (!entry.getFile().loadFileAsData(bytes)) continue;
    const std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (text.find(secret.toStdString()) != std::string_view::npos) found.add(entry.getFile().getFullPathName());
  }
  return found;
}

// Waits until `done` holds, pumping messages; false after `seconds`.
template <typename Done>
bool pumpUntil(Done done, int seconds) {
  const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
  while (!done()) {
    if (juce::Time::getMillisecondCounter() >= end) return false;
    pumpMessages(20);
  }
  return true;
}

// Runs the host's message loop for `milliseconds` without spinning: it waits for the next message,
// and a timer's message ends the wait.
void waitMessages(int milliseconds) {
  bool done = false;
  juce::Timer::callAfterDelay(milliseconds, [&done] { done = true; });
  while (!done) juce::dispatchNextMessageOnSystemQueue(false);
}

// The host's own JUCE loop: its main thread and its timer thread (the one "JUCE Timer" thread that
// runs before the module's window made its own). Their work is the host's, not the plug-in's,
// while the module's messages run on its own thread (no window open).
struct HostLoop {
  int timerThread = 0;
};

HostLoop findHostLoop() {
  HostLoop loop;
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*", juce::File::findDirectories)) {
    if (entry.getFile().getChildFile("comm").loadFileAsString().trim() == "JUCE Timer")
      loop.timerThread = loop.timerThread == 0 ? entry.getFile().getFileName().getIntValue() : -1;
  }
  return loop;
}

// One phase of `idle`: the share of one core used by this host and the processes below it, with
// the host's busiest threads, and the share of the host's own loop. Returns {total, host's loop}.
std::pair<double, double> measureIdle(pelmo::testhost::ProcessTreeCpu& cpu, const HostLoop& loop, const char* phase,
                                      int seconds) {
  cpu.begin();
  const double start = juce::Time::getMillisecondCounterHiRes();
  waitMessages(seconds * 1000);
  const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
  const auto span = cpu.end();
  juce::StringArray parts;
  for (const auto& process : span.processes) {
    parts.add(juce::String(process.name) + " " + juce::String(process.pid) + (process.ended ? " (ended) " : " ") +
              juce::String(100.0 * process.seconds / wall, 2) + "%");
  }
  juce::StringArray threads;
  double hostLoop = 0;
  for (const auto& thread : span.hostThreads) {
    const bool own = thread.tid == static_cast<int>(::getpid()) || thread.tid == loop.timerThread;
    if (own) hostLoop += thread.seconds;
    if (100.0 * thread.seconds / wall >= 0.05)
      threads.add(juce::String(thread.name) + (own ? " (host's) " : " ") + juce::String(100.0 * thread.seconds / wall, 2) + "%");
  }
  std::cout << "idle: " << phase << ": " << juce::String(100.0 * span.seconds / wall, 2) << "% of a core over "
            << juce::String(wall, 1) << " s (" << parts.joinIntoString(", ") << "; host threads: "
            << threads.joinIntoString(", ") << "; the host's own loop " << juce::String(100.0 * hostLoop / wall, 2)
            << "%)" << std::endl;
  return {span.seconds / wall, hostLoop / wall};
}

// Spins until this process used `seconds` of CPU time; only calls a forked child may make.
void spinFor(double seconds) {
  timespec now{};
  do {
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  } while (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 < seconds);
}

// The counting's own check: a child that uses 0.3 s of CPU and leaves a grandchild that uses
// 1.0 s after its parent ended (re-parented, reaped by this host). Both must count, once.
bool checkTreeCounting(pelmo::testhost::ProcessTreeCpu& cpu) {
  constexpr double expected = 1.3;
  int pipe[2];
  if (::pipe(pipe) != 0) return false;
  cpu.begin();
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      spinFor(1.0);
      ::_exit(0);
    }
    (void)!::write(pipe[1], &grandchild, sizeof grandchild);
    spinFor(0.3);
    ::_exit(0);
  }
  ::close(pipe[1]);
  pid_t grandchild = -1;
  const bool told = child > 0 && ::read(pipe[0], &grandchild, sizeof grandchild) == sizeof grandchild;
  ::close(pipe[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  // The grandchild is this host's child once its parent ended (the host is its subreaper).
  if (told) {
    while (::waitpid(grandchild, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  const auto span = cpu.end();
  double host = 0;
  for (const auto& process : span.processes) {
    if (process.pid == static_cast<int>(::getpid())) host = process.seconds;
  }
  const double busy = span.seconds - host;
  std::cout << "idle: check: busy descendants used " << juce::String(expected, 2) << " s, counted "
            << juce::String(busy, 2) << " s" << std::endl;
  return told && std::abs(busy - expected) <= 0.1;
}

// The host alone, before it loads the plug-in: what its own loop costs with nothing hosted.
// Returns the host's loop, found while no module's threads can be taken for it.
HostLoop measureEmptyHost(int seconds) {
  pelmo::testhost::ProcessTreeCpu cpu;
  waitMessages(2000);
  const auto loop = findHostLoop();
  measureIdle(cpu, loop, "empty host (no plug-in loaded)", seconds);
  return loop;
}

// Another VST3 loaded without a window, then unloaded: what this host costs with any plug-in
// loaded (JUCE's hosting runs a timer per instance from the load on), beside what the plug-in
// adds. Its total share of a core, or nothing when it did not load.
std::optional<double> measureBaseline(juce::VST3PluginFormat& format, const juce::String& path, const HostLoop& loop,
                                      int seconds) {
  juce::String error;
  auto instance = load(format, path, error);
  if (instance == nullptr) {
    fail("the baseline did not load: " + error);
    return std::nullopt;
  }
  pelmo::testhost::ProcessTreeCpu cpu;
  waitMessages(2000);
  const auto [total, hostLoop] = measureIdle(cpu, loop, "baseline VST3 loaded without a window", seconds);
  std::cout << "idle: the baseline's share loaded without a window: " << juce::String(100.0 * (total - hostLoop), 2)
            << "% (all but the host's own loop)" << std::endl;
  instance.reset();
  return total;
}

int measureIdleCost(juce::AudioPluginInstance& instance, const juce::String& path, const juce::String& folder,
                    const HostLoop& loop, std::optional<double> baseline, int seconds) {
  bool failed = false;
  const auto stopHelpers = useOwnHelperPort(path, failed);
  if (failed) return fail("the module took no helper address");
  if (folder.isNotEmpty()) setComponentState(instance, chunkWithFolder(folder));
  pelmo::testhost::ProcessTreeCpu cpu;
  if (!checkTreeCounting(cpu)) return fail("the CPU time of processes below the host is not counted right");
  waitMessages(2000);
  const auto share = [](double value) { return juce::String(100.0 * value, 2) + "%"; };
  // The plug-in's cost over the baseline VST3's, each phase's total against the baseline's.
  const auto overBaseline = [&](const char* phase, double total) {
    if (!baseline) return;
    std::cout << "idle: over the baseline VST3, " << phase << ": " << share(total - *baseline) << " (" << share(total)
              << " against " << share(*baseline) << ")" << std::endl;
  };
  const auto loaded = measureIdle(cpu, loop, "loaded without a window", seconds);
  std::cout << "idle: the plug-in's share loaded without a window: " << share(loaded.first - loaded.second)
            << " (all but the host's own loop; the module's messages run on its own thread)" << std::endl;
  overBaseline("loaded without a window", loaded.first);
  {
    // The host's own cost of a window: its empty window, of the editor's size, open as long.
    auto window = makeHostWindow("Host");
    juce::Component empty;
    empty.setSize(1000, 700);
    window->setContentNonOwned(&empty, true);
    window->setVisible(true);
    waitMessages(3000);
    const auto hostWindow = measureIdle(cpu, loop, "the host's empty window (no plug-in window)", seconds);
    window->clearContentComponent();
    window.reset();
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditor());
    if (editor == nullptr) return fail("no editor");
    window = makeHostWindow("Pelmo");
    window->setContentNonOwned(editor.get(), true);
    window->setVisible(true);
    // The page loads, the helper starts and answers, the list fills.
    waitMessages(25000);
    const auto open = measureIdle(cpu, loop, "window open and idle", seconds);
    // With its window open the module's messages run on the host's main thread: the host's own
    // part is what its empty window cost.
    std::cout << "idle: the plug-in's share with its window open: " << share(open.first - hostWindow.first)
              << " (all but the host's empty window)" << std::endl;
    overBaseline("window open and idle", open.first);
    window->clearContentComponent();
    window.reset();
    editor.reset();
  }
  waitMessages(3000);
  const auto closed = measureIdle(cpu, loop, "window closed", seconds);
  std::cout << "idle: the plug-in's share after its window closed: " << share(closed.first - closed.second)
            << " (all but the host's own loop)" << std::endl;
  overBaseline("window closed", closed.first);
  // A module without test hooks started its helper on the fixed port: the caller ends it.
  for (const int pid : descendants()) {
    if (processName(pid) == "tamsel") std::cout << "idle: helper " << pid << std::endl;
  }
  if (stopHelpers != nullptr) stopHelpers();
  return 0;
}

// With `closeWhileLoading`, `rounds` windows are closed while their page loads, as by a producer
// who closes the plug-in right after opening it, and one more is left open until its page shows.
// With `hostThreadsFork`, short-lived threads of the host start programs all the while; each
// program must run on after its thread ended (and at least one must have been started while a
// window made its web view).
int checkEditor(const juce::String& path, juce::AudioPluginInstance& instance, int rounds, bool closeWhileLoading,
                bool hostThreadsFork = false) {
  bool failed = false;
  const auto stopHelpers = useOwnHelperPort(path, failed);
  if (failed) return fail("the module took no helper address");
  if (stopHelpers == nullptr) std::cout << "editor: module without test hooks, its helper uses the fixed port" << std::endl;
  const auto probeEditor = windowProbe(path);
  const auto viewsClosing = webViewsClosingHook(path);
  if (closeWhileLoading && (probeEditor == nullptr || viewsClosing == nullptr)) {
    return fail("closing windows early needs a module with test hooks");
  }
  const int windows = closeWhileLoading ? rounds + 1 : rounds;
  std::function<bool()> viewBeingMade;
  std::function<int()> forkedWhileMade;
  if (void* module = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD)) {
    if (auto* beingMade = reinterpret_cast<int (*)()>(::dlsym(module, "pelmoTestHostWebViewsBeingMade")))
      viewBeingMade = [beingMade] { return beingMade() > 0; };
    if (auto* forked = reinterpret_cast<int (*)()>(::dlsym(module, "pelmoTestHostOthersForkedWhileViewMade")))
      forkedWhileMade = forked;
    ::dlclose(module);
  }
  auto hostForks = hostThreadsFork ? std::make_unique<pelmo::testhost::HostThreadForks>(viewBeingMade) : nullptr;
  // Making a view takes milliseconds, and on a busy machine the host's forking thread may not run
  // in them: with forks asked for, more windows open (20 at most) until one landed there.
  auto moreWindows = [&](int round) {
    if (round < windows) return true;
    return hostForks != nullptr && forkedWhileMade && forkedWhileMade() == 0 && round < windows + 20;
  };
  int closedWhileLoading = 0;
  double longestCloseMs = 0;
  int opened = 0;
  for (int round = 0; moreWindows(round); ++round, ++opened) {
    const bool early = closeWhileLoading && round < rounds;
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditor());
    if (editor == nullptr) return fail("no editor");
    auto window = makeHostWindow("Pelmo");
    window->setContentNonOwned(editor.get(), true);
    window->setVisible(true);
    pumpMessages(early ? 0 : 150);
    if (editor->getWidth() <= 0 || editor->getHeight() <= 0) return fail("editor has no size");
    if (early) {
      if (!pumpUntil([&] { return static_cast<bool>(probeWindow(probeEditor)["nativeView"]); }, 30)) {
        return fail("the window's web view was never made");
      }
      pumpMessages((round % 5) * 20);
      if (!static_cast<bool>(probeWindow(probeEditor)["viewLoaded"])) ++closedWhileLoading;
    } else if (probeEditor != nullptr && !waitForPage(probeEditor, 60)) {
      return fail("the window's page never reported back");
    }
    const double closeStart = juce::Time::getMillisecondCounterHiRes();
    window->clearContentComponent();
    window.reset();
    editor.reset();
    longestCloseMs = std::max(longestCloseMs, juce::Time::getMillisecondCounterHiRes() - closeStart);
    pumpMessages(30);
  }
  if (closeWhileLoading) {
    std::cout << "editor: " << closedWhileLoading << " of " << rounds
              << " window(s) closed while the page loaded, the longest close took " << juce::roundToInt(longestCloseMs)
              << " ms" << std::endl;
    if (closedWhileLoading == 0) return fail("no window was closed while its page loaded");
    if (!pumpUntil([&] { return viewsClosing() == 0; }, 60)) {
      return fail(juce::String(viewsClosing()) + " closed window(s) kept their web view");
    }
    if (!pumpUntil([] { return webViewChildrenLeft() == 0; }, 10)) {
      return fail(juce::String(webViewChildrenLeft()) + " web view child process(es) left running");
    }
    std::cout << "editor: every closed window's web view and child process are gone" << std::endl;
  }
  if (hostForks != nullptr) {
    const auto forks = hostForks->finish();
    const int duringViews = forkedWhileMade ? forkedWhileMade() : -1;
    std::cout << "editor: the host's threads started " << forks.forked << " program(s), " << duringViews
              << " while a web view was made; " << forks.changed << " changed by the plug-in, " << forks.killed
              << " killed" << std::endl;
    if (!forks.problem.empty()) return fail("the host's programs: " + juce::String(forks.problem));
    if (forks.changed > 0 || forks.killed > 0) return fail("the plug-in changed or killed programs its host started");
    if (duringViews == 0) return fail("no program was started while a web view was made");
  }
  // The module is unloaded right after the last window closed, while the helper launch that the
  // windows started may still be under way: no thread of the module may be left running its code.
  const int stopped = stopHelpers != nullptr ? stopHelpers() : 0;
  std::cout << "editor: opened and closed " << opened << " times, " << stopped << " helper(s) they started asked to quit"
            << std::endl;
  // Each window's web view ran its GTK child as the bundle's program, never as a fork of this host.
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  auto spawned = handle == nullptr ? nullptr
                                   : reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostWebViewChildrenSpawned"));
  if (handle != nullptr) ::dlclose(handle);
  if (spawned != nullptr) {
    std::cout << "editor: " << spawned() << " web view child(ren) started as the bundle's program" << std::endl;
    if (probeEditor != nullptr && spawned() != opened) return fail("a window's web view forked its child from the host");
  }
  return 0;
}

// One load, request and unload; the unload's duration in milliseconds, or -1 on failure.
double unloadWhileRequestRuns(juce::VST3PluginFormat& format, const juce::String& path,
                              pelmo_testing::StubHelperServer& helper, size_t requestsBefore, int ignoreStopMs) {
  juce::String error;
  auto instance = load(format, path, error);
  if (instance == nullptr) {
    fail(error);
    return -1;
  }
  const auto binary = bundleBinary(path);
  void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  auto start = handle == nullptr ? nullptr
                                 : reinterpret_cast<PelmoTestHostStartRequest>(::dlsym(handle, pelmoTestHostStartRequestSymbol));
  const bool posted = start != nullptr && start((helper.baseURL() + "/status").c_str(), ignoreStopMs) == 1;
  if (handle != nullptr) ::dlclose(handle);
  if (!posted) {
    fail("the module took no request");
    return -1;
  }
  const auto deadline = juce::Time::getMillisecondCounter() + 5000;
  while (helper.requests().size() == requestsBefore) {
    if (juce::Time::getMillisecondCounter() > deadline) {
      fail("the request never reached the helper");
      return -1;
    }
    pumpMessages(5);
  }
  const double begin = juce::Time::getMillisecondCounterHiRes();
  instance.reset();
  // Releases JUCE's cache of open modules: the module's exit runs and it is closed.
  juce::DeletedAtShutdown::deleteAll();
  return juce::Time::getMillisecondCounterHiRes() - begin;
}

struct DumpReceiver {
  std::string json;
  bool done = false;
};

void receiveDump(const char* json, void* context) {
  auto* receiver = static_cast<DumpReceiver*>(context);
  receiver->json = json;
  receiver->done = true;
}

int dumpEditor(const juce::String& path, const juce::String& folder, int ticks) {
  const auto binary = bundleBinary(path);
  void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  auto dump = handle == nullptr
                  ? nullptr
                  : reinterpret_cast<PelmoTestHostEditorDump>(::dlsym(handle, pelmoTestHostEditorDumpSymbol));
  const int port = pelmo_testhost::helperPortOutsideEphemeralRange();
  DumpReceiver receiver;
  const auto address = "127.0.0.1:" + juce::String(port);
  const bool posted = dump != nullptr && port > 0 &&
                      dump(folder.toRawUTF8(), address.toRawUTF8(), ticks, receiveDump, &receiver) == 1;
  if (handle != nullptr) ::dlclose(handle);
  if (!posted) return fail("the module took no editor dump");
  const auto deadline = juce::Time::getMillisecondCounter() + 120000;
  while (!receiver.done) {
    if (juce::Time::getMillisecondCounter() > deadline) return fail("the editor dump never finished");
    pumpMessages(10);
  }
  const auto parsed = juce::JSON::parse(juce::String::fromUTF8(receiver.json.c_str()));
  std::cout << juce::JSON::toString(parsed, false) << std::endl;
  std::cerr << "editor-dump: construction " << juce::String(static_cast<double>(parsed["constructionMs"]), 1)
            << " ms, " << parsed["constructionKiB"].toString() << " KiB resident" << std::endl;
  if (!static_cast<bool>(parsed["editor"]["helperOnline"])) return fail("the helper never came online");
  return 0;
}

// The editor's page side inside the module: its web state, or the steps of scripted actions.
int runEditorWeb(const juce::String& path, const juce::String& folder, int ticks, const juce::String& actions) {
  const auto binary = bundleBinary(path);
  void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  auto web = handle == nullptr ? nullptr
                               : reinterpret_cast<PelmoTestHostEditorWeb>(::dlsym(handle, pelmoTestHostEditorWebSymbol));
  const int port = pelmo_testhost::helperPortOutsideEphemeralRange();
  DumpReceiver receiver;
  const auto address = "127.0.0.1:" + juce::String(port);
  const bool posted = web != nullptr && port > 0 &&
                      web(folder.toRawUTF8(), address.toRawUTF8(), ticks, actions.toRawUTF8(), receiveDump,
                          &receiver) == 1;
  if (handle != nullptr) ::dlclose(handle);
  if (!posted) return fail("the module took no web session");
  const auto deadline = juce::Time::getMillisecondCounter() + 170000;
  while (!receiver.done) {
    if (juce::Time::getMillisecondCounter() > deadline) return fail("the web session never finished");
    pumpMessages(10);
  }
  const auto parsed = juce::JSON::parse(juce::String::fromUTF8(receiver.json.c_str()));
  if (actions.isEmpty()) {
    const auto state = parsed["state"];
    if (!state.isObject()) return fail("no web state");
    std::cout << toCompactJSON(state) << std::endl;
    return static_cast<bool>(state["helperOnline"]) ? 0 : fail("the helper never came online");
  }
  const auto* steps = parsed["steps"].getArray();
  if (steps == nullptr) return fail("no steps");
  for (const auto& step : *steps) std::cout << toCompactJSON(step) << std::endl;
  return 0;
}

struct FlowsReceiver {
  int finished = 0;
};

void receiveFlowsLine(const char* line, int finished, void* context) {
  auto* receiver = static_cast<FlowsReceiver*>(context);
  if (finished != 0) {
    receiver->finished = finished;
  } else {
    std::cout << line << std::endl;
  }
}

int runFlows(const juce::String& path, const juce::String& folder, const juce::String& editSource) {
  const auto binary = bundleBinary(path);
  void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  auto flows =
      handle == nullptr ? nullptr : reinterpret_cast<PelmoTestHostFlows>(::dlsym(handle, pelmoTestHostFlowsSymbol));
  const int port = pelmo_testhost::helperPortOutsideEphemeralRange();
  FlowsReceiver receiver;
  const auto address = "127.0.0.1:" + juce::String(port);
  const bool posted = flows != nullptr && port > 0 &&
                      flows(folder.toRawUTF8(), editSource.toRawUTF8(), address.toRawUTF8(), receiveFlowsLine,
                            &receiver) == 1;
  if (handle != nullptr) ::dlclose(handle);
  if (!posted) return fail("the module took no flows run");
  const auto deadline = juce::Time::getMillisecondCounter() + 300000;
  while (receiver.finished == 0) {
    if (juce::Time::getMillisecondCounter() > deadline) return fail("the flows run never finished");
    pumpMessages(10);
  }
  return receiver.finished == 1 ? 0 : 1;
}

int checkUnload(juce::VST3PluginFormat& format, const juce::String& path, int rounds) {
  juce::String error;
  pelmo_testing::StubHelperServer helper([](const pelmo_testing::StubRequest&) {
    return pelmo_testing::StubReply{200, "{}", "application/json", 600000};  // never answers
  });
  double slowest = 0;
  for (int round = 0; round < rounds; ++round) {
    const double took = unloadWhileRequestRuns(format, path, helper, static_cast<size_t>(round), 0);
    if (took < 0) return 1;
    slowest = std::max(slowest, took);
    pumpMessages(20);
  }
  const auto binary = bundleBinary(path);
  std::cout << "unload: " << rounds << " unloads with a request in flight, slowest " << juce::roundToInt(slowest)
            << " ms, module " << (isMapped(binary) ? "still mapped" : "unmapped") << std::endl;
  // The queue's shutdown budget is 1.5 s, and the rest of an unload (JUCE's teardown, the
  // sanitizers, a loaded machine) takes seconds of its own on a slow machine. The fault is an
  // unload that waits for the request itself, whose time-out here is 300 s: the bound sits well
  // above the budget and far below that.
  if (slowest > 10000) return fail("an unload waited for its request past the shutdown budget");

  // A thread of the module that nothing stops is still running when the module is released: the
  // module must stay mapped under it, and its end must not crash the host.
  {
    auto stray = load(format, path, error);
    if (stray == nullptr) return fail(error);
    void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    auto start = handle == nullptr ? nullptr
                                   : reinterpret_cast<PelmoTestHostStartStrayThread>(
                                         ::dlsym(handle, pelmoTestHostStartStrayThreadSymbol));
    const bool started = start != nullptr && start(1000) == 1;
    if (handle != nullptr) ::dlclose(handle);
    if (!started) return fail("the module started no stray thread");
    stray.reset();
    juce::DeletedAtShutdown::deleteAll();
    const bool keptMapped = isMapped(binary);
    pumpMessages(1500);
    std::cout << "unload: a thread still running at the unload kept the module "
              << (keptMapped ? "mapped" : "unmapped") << " and ended without harm" << std::endl;
    if (!keptMapped) return fail("the module was unmapped under a running thread");
  }

  // A job that ignores its stop for 2.5 s: the unload gives up after the budget, and the job's
  // thread goes on running the module's code afterwards, which must still be there.
  const double took = unloadWhileRequestRuns(format, path, helper, static_cast<size_t>(rounds), 2500);
  if (took < 0) return 1;
  pumpMessages(2500);
  std::cout << "unload: a job ignoring its stop was left after " << juce::roundToInt(took) << " ms, module "
            << (isMapped(binary) ? "kept mapped" : "unmapped") << std::endl;
  if (took > 2400) return fail("the unload waited for the stuck job instead of its budget");
  if (!isMapped(binary)) return fail("the module was unmapped under a running thread");
  return 0;
}

// The processes serving as a helper on `address` (their command line names it); exited ones
// (whose command line is gone) are not counted.
std::vector<int> helpersOn(const juce::String& address) {
  const juce::String wanted = juce::String("helper") + '\n' + "--addr" + '\n' + address + '\n';
  std::vector<int> found;
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
    juce::MemoryBlock bytes;
    entry.getFile().getChildFile("cmdline").loadFileAsData(bytes);
    std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    std::replace(text.begin(), text.end(), '\0', '\n');
    if (juce::String::fromUTF8(text.c_str()).contains(wanted)) found.push_back(entry.getFile().getFileName().getIntValue());
  }
  return found;
}

// Rounds of a producer adding the plug-in, opening it (which starts the helper) and removing it
// again while the module stays loaded, as a DAW keeps it: JUCE's hosting lets go of the module (its
// exit runs, the last instance gone) while this host still holds it mapped. Each helper then reaches
// its idle deadline and exits, after the removal in even rounds and before it in odd ones. A last
// round unloads the module before its helper exits. No round may leave a dead process in this
// host: the helper is collected, or never this host's child, whichever ends first.
int checkHelperRemovals(juce::VST3PluginFormat& format, const juce::String& path, int rounds) {
  // A helper idles for minutes before it exits; here for a second, so each round sees the exit.
  ::setenv("TAMSEL_HELPER_TIMINGS", "idleCheck=100ms,idleAfter=1s", 1);
  const auto binary = bundleBinary(path);
  void* keptLoaded = nullptr;
  double slowestExitMs = 0;
  for (int round = 0; round <= rounds; ++round) {
    const bool unloadFirst = round == rounds;
    const bool removeFirst = unloadFirst || round % 2 == 0;
    juce::String error;
    auto instance = load(format, path, error);
    if (instance == nullptr) return fail(error);
    if (keptLoaded == nullptr && !unloadFirst) {
      keptLoaded = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
      if (keptLoaded == nullptr) return fail("the module could not be held loaded");
    }
    if (unloadFirst && keptLoaded != nullptr) {
      ::dlclose(keptLoaded);
      keptLoaded = nullptr;
    }
    bool failed = false;
    int port = 0;
    if (useOwnHelperPort(path, failed, &port) == nullptr || failed) return fail("the module took no helper address");
    const auto address = "127.0.0.1:" + juce::String(port);
    void* handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    auto start = handle == nullptr ? nullptr
                                   : reinterpret_cast<PelmoTestHostStartHelper>(::dlsym(handle, pelmoTestHostStartHelperSymbol));
    if (handle != nullptr) ::dlclose(handle);
    ProbeReceiver answer;
    if (start == nullptr || start(120000, receiveProbe, &answer) != 1) return fail("the module started no helper");
    if (!pumpUntil([&] { return answer.done; }, 150)) return fail("the helper's start never ended");
    if (!static_cast<bool>(answer.value["online"])) {
      return fail("the helper never answered: " + answer.value["message"].toString());
    }
    if (helpersOn(address).empty()) return fail("no helper runs on " + address);
    // The last instance goes, and JUCE's hosting releases the module: its exit runs (the DAW's
    // "terminate" for the plug-in's shared objects), though this host keeps it mapped but in the
    // last round.
    const auto remove = [&instance] {
      instance.reset();
      juce::DeletedAtShutdown::deleteAll();
    };
    if (removeFirst) remove();
    const double idleFrom = juce::Time::getMillisecondCounterHiRes();
    if (!pumpUntil([&] { return helpersOn(address).empty(); }, 60)) return fail("the helper never reached its deadline");
    slowestExitMs = std::max(slowestExitMs, juce::Time::getMillisecondCounterHiRes() - idleFrom);
    if (!removeFirst) remove();
    // A child that something still collects is dead only for a moment.
    if (!pumpUntil([] { return pelmo_testing::deadChildren().isEmpty(); }, 5)) {
      return fail("round " + juce::String(round + 1) + " left dead processes in the host: " +
                  pelmo_testing::deadChildren().joinIntoString(", "));
    }
  }
  std::cout << "helper-removals: " << rounds << " instances removed, the module kept loaded, and once unloaded; every "
            << "helper exited at its deadline (the slowest " << juce::roundToInt(slowestExitMs)
            << " ms after the removal) and left no dead process in the host" << std::endl;
  return 0;
}

// Where a component's top left lies on the screen, as the X server places it. JUCE's own
// position of a window a reparenting window manager (openbox) has framed is its place inside the
// frame, a zero origin; the server's translation to the root window holds whatever manages it.
juce::Point<int> serverScreenPosition(juce::Component& component) {
  auto* top = component.getTopLevelComponent();
  auto* peer = top != nullptr ? top->getPeer() : nullptr;
  if (peer == nullptr) return component.getScreenPosition();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return component.getScreenPosition();
  const auto window = static_cast<Window>(reinterpret_cast<unsigned long>(peer->getNativeHandle()));
  XWindowAttributes attributes{};
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  const bool placed = XGetWindowAttributes(display, window, &attributes) != 0 &&
                      XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child) != 0;
  XCloseDisplay(display);
  if (!placed) return component.getScreenPosition();
  return juce::Point<int>(rootX, rootY) + top->getLocalPoint(&component, juce::Point<int>());
}

// The window's pixels as the X server shows them (the web view is a window of its own inside it,
// so only the server's picture holds both); a null image when there is none to take.
juce::Image windowPixels(unsigned long windowId) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  juce::Image image;
  XWindowAttributes attributes{};
  XWindowAttributes screen{};
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  const Window window = static_cast<Window>(windowId);
  // Only what lies on the screen: a part outside it is no picture (and X refuses it).
  if (windowId != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
      XGetWindowAttributes(display, attributes.root, &screen) != 0 &&
      XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child) != 0 && rootX >= 0 &&
      rootY >= 0 && attributes.width > 0 && attributes.height > 0 && rootX + attributes.width <= screen.width &&
      rootY + attributes.height <= screen.height) {
    if (XImage* picture = XGetImage(display, attributes.root, rootX, rootY, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
      image = juce::Image(juce::Image::RGB, attributes.width, attributes.height, false);
      const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
      for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
          const auto value = picture->f.get_pixel(picture, x, y);
          pixels.setPixelColour(x, y, juce::Colour(static_cast<juce::uint8>((value >> 16) & 0xff),
                                                   static_cast<juce::uint8>((value >> 8) & 0xff),
                                                   static_cast<juce::uint8>(value & 0xff)));
        }
      picture->f.destroy_image(picture);
    }
  }
  XCloseDisplay(display);
  return image;
}

bool writePicture(const juce::Image& image, const juce::File& target) {
  if (!image.isValid()) return false;
  target.deleteFile();
  juce::FileOutputStream out(target);
  juce::PNGImageFormat png;
  return out.openedOk() && png.writeImageToStream(image, out);
}

// Written as a PNG.
bool writeWindowPicture(unsigned long windowId, const juce::File& target) {
  return writePicture(windowPixels(windowId), target);
}

// The first pixel of `image` that is no dark background (any channel above 0x30), as
// "#rrggbb at X,Y"; empty when there is none.
juce::String firstLightPixel(const juce::Image& image) {
  const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const auto colour = pixels.getPixelColour(x, y);
      if (colour.getRed() > 0x30 || colour.getGreen() > 0x30 || colour.getBlue() > 0x30)
        return "#" + colour.toDisplayString(false).toLowerCase() + " at " + juce::String(x) + "," + juce::String(y);
    }
  return {};
}

// Where a tooltip of the page stands in a picture of the window, as "X Y W": the left end of the
// straight part of its outline's top edge (#1b222c) and its width, over at least 24 px of the
// tooltip's surface (#151b24) in both rows below it (the padding above its text); empty when
// there is none. Only a hovered "footer-update" button is drawn alike, and a check rests the
// pointer on none.
juce::String tooltipInPicture(const juce::Image& image) {
  constexpr int kLeast = 24;
  const juce::Colour outline(0xff1b222c);
  const juce::Colour surface(0xff151b24);
  const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
  for (int y = 0; y + 2 < image.getHeight(); ++y) {
    int run = 0;
    for (int x = 0; x <= image.getWidth(); ++x) {
      const bool edge = x < image.getWidth() && pixels.getPixelColour(x, y) == outline &&
                        pixels.getPixelColour(x, y + 1) == surface && pixels.getPixelColour(x, y + 2) == surface;
      if (edge) {
        ++run;
        continue;
      }
      if (run >= kLeast) return juce::String(x - run) + " " + juce::String(y) + " " + juce::String(run);
      run = 0;
    }
  }
  return {};
}

// The page of a web view made inside the module reports back: the module found WebKitGTK and GTK
// the way a producer's desktop lets it, and the bridge carried the page's event.
int checkPage(const juce::String& path) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return fail("the module is not loaded");
  auto show = reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostShowPage"));
  auto state = reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostPageState"));
  auto close = reinterpret_cast<void (*)()>(::dlsym(handle, "pelmoTestHostClosePage"));
  auto spawned = reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostWebViewChildrenSpawned"));
  auto root = reinterpret_cast<const char* (*)()>(::dlsym(handle, "pelmoTestHostPageRoot"));
  auto windowOf = reinterpret_cast<unsigned long (*)()>(::dlsym(handle, "pelmoTestHostPageWindow"));
  ::dlclose(handle);
  const auto closing = webViewsClosingHook(path);
  if (show == nullptr || state == nullptr || close == nullptr || spawned == nullptr || root == nullptr ||
      windowOf == nullptr || closing == nullptr) {
    return fail("the module has no page hooks");
  }
  if (show() != 1) return fail("the module opened no window");
  const double begin = juce::Time::getMillisecondCounterHiRes();
  // Until its page reports back, the window shows nothing but the page's dark background, whoever
  // draws it (the window, the view's GTK window, WebKit, the page's first bytes): every frame
  // taken until then, however few the machine's speed allows, must be dark. The page's own text
  // is black on it.
  int frames = 0;
  juce::String lightFrame;
  juce::Image firstLight;
  while (state() != 2 && juce::Time::getMillisecondCounterHiRes() - begin < 60000) {
    pumpMessages(20);
    if (state() == 2 || lightFrame.isNotEmpty()) continue;
    const auto frame = windowPixels(windowOf());
    if (!frame.isValid()) continue;
    ++frames;
    lightFrame = firstLightPixel(frame);
    if (lightFrame.isNotEmpty()) firstLight = frame;
  }
  const bool loaded = state() == 2;
  const double took = juce::Time::getMillisecondCounterHiRes() - begin;
  // Every process of the web view (its child, WebKit's network and web processes) is up now.
  const auto leaked = loaded ? descriptorsLeakedToWebView() : juce::String();
  const auto leakedToOther = loaded ? moduleDescriptorsLeakedToOtherChild() : juce::String();
  const juce::String secret = juce::String(root()).fromFirstOccurrenceOf("//", false, false)
                                  .fromFirstOccurrenceOf("/", false, false)
                                  .upToFirstOccurrenceOf("/", false, false);
  close();
  pumpMessages(500);
  if (!loaded) return fail("the page never reported back");
  // The view's GTK child runs as the bundle's program, never as a fork of this host.
  if (spawned() != 1) return fail("the web view's child was forked from the host, not started as the bundle's program");
  if (lightFrame.isNotEmpty()) {
    const auto picture = juce::File::getCurrentWorkingDirectory().getChildFile("page-light-frame.png");
    writePicture(firstLight, picture);
    return fail("frame " + juce::String(frames) + " before the page showed a light pixel, " + lightFrame + " (" +
                picture.getFullPathName() + ")");
  }
  if (leaked.isNotEmpty()) return fail("the web view's processes hold descriptors of the host: " + leaked);
  if (leakedToOther.isNotEmpty()) return fail("a program the host started holds the module's descriptors: " + leakedToOther);
  // Once the view and its processes are gone, nothing on disk holds the bridge's secret prefix.
  if (!pumpUntil([&] { return closing() == 0 && webViewChildrenLeft() == 0; }, 60)) {
    return fail("the closed window's web view was never destroyed");
  }
  if (secret.length() != 32) return fail("the page's root has no prefix: " + juce::String(root()));
  juce::StringArray written;
  for (const char* variable : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    if (const char* folder = std::getenv(variable); folder != nullptr && *folder != '\0')
      written.addArray(filesHolding(juce::File(folder), secret));
  }
  written.removeDuplicates(false);
  if (!written.isEmpty()) return fail("the bridge's prefix was written to " + written.joinIntoString(", "));
  std::cout << "page: loaded and reported back after " << juce::roundToInt(took) << " ms; " << frames
            << " frames before it, all dark" << std::endl;
  return 0;
}

// Real X input through xdotool (what a producer's pointer and keys send), at a control of the
// window given by its bounds in window pixels.
bool clickControl(unsigned long windowId, const juce::var& bounds) {
  if (windowId == 0 || !bounds.isObject()) return false;
  const auto x = static_cast<int>(bounds["x"]) + static_cast<int>(bounds["width"]) / 2;
  const auto y = static_cast<int>(bounds["y"]) + static_cast<int>(bounds["height"]) / 2;
  juce::ChildProcess xdotool;
  return xdotool.start(juce::StringArray{"xdotool", "mousemove", "--window", juce::String(windowId), "--sync",
                                         juce::String(x), juce::String(y), "click", "1"}) &&
         xdotool.waitForProcessToFinish(10000) && xdotool.getExitCode() == 0;
}

bool typeText(const juce::String& text) {
  pumpMessages(300);
  juce::ChildProcess xdotool;
  return xdotool.start(juce::StringArray{"xdotool", "type", "--delay", "30", text}) &&
         xdotool.waitForProcessToFinish(20000) && xdotool.getExitCode() == 0;
}

// Waits until the page has sent `count` render reports (at most `timeoutMs`); the last one, parsed.
juce::var awaitPageReport(int (*reportsOf)(int, char*, int, int*), int count, int timeoutMs) {
  const auto begin = juce::Time::getMillisecondCounter();
  std::vector<char> text(1 << 16);
  while (reportsOf(-1, nullptr, 0, nullptr) < count) {
    if (juce::Time::getMillisecondCounter() - begin > static_cast<juce::uint32>(timeoutMs)) return {};
    pumpMessages(10);
  }
  reportsOf(count - 1, text.data(), static_cast<int>(text.size()), nullptr);
  return juce::JSON::parse(juce::String::fromUTF8(text.data()));
}

// The real page inside the module's web view renders every state of `statesFolder`: the first
// one (status.json when there is one) as initial data, then each in name order as a published
// state. A report that names a script error or a state that never showed fails the check.
int checkPageStates(const juce::String& path, const juce::File& statesFolder, const juce::File& shots) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return fail("the module is not loaded");
  auto show = reinterpret_cast<int (*)(const char*, int, int)>(::dlsym(handle, "pelmoTestHostShowPageStates"));
  auto send = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "pelmoTestHostSendPageState"));
  auto reportsOf = reinterpret_cast<int (*)(int, char*, int, int*)>(::dlsym(handle, "pelmoTestHostPageReports"));
  auto windowOf = reinterpret_cast<unsigned long (*)()>(::dlsym(handle, "pelmoTestHostPageStatesWindow"));
  auto close = reinterpret_cast<void (*)()>(::dlsym(handle, "pelmoTestHostClosePageStates"));
  ::dlclose(handle);
  if (show == nullptr || send == nullptr || reportsOf == nullptr || windowOf == nullptr || close == nullptr)
    return fail("the module has no page-state hooks");
  auto files = statesFolder.findChildFiles(juce::File::findFiles, false, "*.json");
  std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
    return a.getFileName() < b.getFileName();
  });
  if (files.isEmpty()) return fail("no states in " + statesFolder.getFullPathName());
  auto first = statesFolder.getChildFile("status.json");
  if (!first.existsAsFile()) first = files[0];
  const auto initial = juce::JSON::parse(first.loadFileAsString());
  const int width = initial["width"].isInt() ? static_cast<int>(initial["width"]) : 936;
  const int height = initial["height"].isInt() ? static_cast<int>(initial["height"]) : 460;
  if (show(first.loadFileAsString().toRawUTF8(), width, height) != 1) return fail("the module opened no window");

  const double begin = juce::Time::getMillisecondCounterHiRes();
  int failures = 0;
  int expected = 1;
  auto check = [&](const juce::String& name, const juce::var& report) {
    const bool held = report.isObject() && static_cast<bool>(report["held"]) && !report.hasProperty("error");
    std::cout << "page-states: " << name << (held ? " rendered" : " FAILED") << " "
              << juce::JSON::toString(report, true) << std::endl;
    if (!held) ++failures;
    if (held && shots != juce::File()) {
      pumpMessages(300);  // the frame after the report, with fonts and pictures settled
      shots.createDirectory();
      if (!writeWindowPicture(windowOf(), shots.getChildFile(name + ".png"))) {
        std::cout << "page-states: no picture of " << name << std::endl;
        ++failures;
      }
    }
    return held;
  };
  const auto firstReport = awaitPageReport(reportsOf, 1, 90000);
  const double firstRenderMs = juce::Time::getMillisecondCounterHiRes() - begin;
  if (!check("initial-" + first.getFileNameWithoutExtension(), firstReport)) {
    if (shots != juce::File() && shots.createDirectory())
      writeWindowPicture(windowOf(), shots.getChildFile("never-rendered.png"));
    close();
    pumpMessages(500);
    return fail("the page never rendered its initial state");
  }
  if (firstReport["ownPage"].toString() != "blocked") {
    close();
    pumpMessages(500);
    return fail("the page's policy let it fetch its own page (" + firstReport["ownPage"].toString() + ")");
  }
  std::cout << "page-states: first render " << juce::roundToInt(firstRenderMs) << " ms after the window opened, "
            << static_cast<int>(firstReport["sinceNavigationMs"]) << " ms after the page's navigation" << std::endl;
  // Real input into the web view: a note typed into the note field and a click on the save
  // control of the first state reach the plug-in as the page's actions. This runs before the
  // other states, whose lasting toasts may cover the save control.
  const auto controls = initial["controls"];
  // The page sends a click only for an enabled control; in the real window the note typed
  // enables it, here no editor answers, so the state given already has it enabled.
  auto inputState = juce::JSON::parse(first.loadFileAsString());
  if (auto* save = inputState["controls"]["save-snapshot"].getDynamicObject()) save->setProperty("enabled", true);
  if (send(juce::JSON::toString(inputState, true).toRawUTF8()) != 1) return fail("the module took no state");
  check("input-" + first.getFileNameWithoutExtension(), awaitPageReport(reportsOf, ++expected, 20000));
  const juce::String typed = "Kick tuned";
  if (!clickControl(windowOf(), controls["snapshot-note"]["bounds"]) || !typeText(typed) ||
      !clickControl(windowOf(), controls["save-snapshot"]["bounds"]))
    ++failures;
  std::vector<char> actionsText(1 << 16);
  juce::var actions;
  const auto inputDeadline = juce::Time::getMillisecondCounter() + 20000;
  auto sawInput = [&] {
    reportsOf(-2, actionsText.data(), static_cast<int>(actionsText.size()), nullptr);
    actions = juce::JSON::parse(juce::String::fromUTF8(actionsText.data()));
    bool click = false;
    bool note = false;
    for (const auto& action : *actions.getArray()) {
      click = click || (action["action"] == "click" && action["id"] == "save-snapshot");
      note = note || (action["action"] == "note" && action["text"] == typed);
    }
    return click && note;
  };
  while (!sawInput() && juce::Time::getMillisecondCounter() < inputDeadline) pumpMessages(50);
  for (const auto& file : files) {
    if (send(file.loadFileAsString().toRawUTF8()) != 1) return fail("the module took no state");
    ++expected;
    check(file.getFileNameWithoutExtension(), awaitPageReport(reportsOf, expected, 20000));
  }
  close();
  pumpMessages(500);
  const auto* received = actions.getArray();
  if (received == nullptr || received->isEmpty() || (*received)[0]["action"] != "ready")
    return fail("the page never announced itself to the plug-in");
  if (!sawInput()) {
    std::cout << "page-states: actions " << juce::JSON::toString(actions, true) << std::endl;
    return fail("typing and clicking in the window did not reach the plug-in as the page's actions");
  }
  std::cout << "page-states: typed note and save click arrived as page actions" << std::endl;
  if (failures > 0) return fail(juce::String(failures) + " of " + juce::String(files.size() + 1) + " states failed");
  std::cout << "page-states: " << files.size() << " states rendered in the plug-in's web view" << std::endl;
  return 0;
}

// One line of standard input, pumping messages while none is complete; false at its end.
bool readCommand(std::string& pending, std::string& line) {
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 0) > 0) {
      char buffer[4096];
      const auto got = ::read(0, buffer, sizeof buffer);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
      continue;
    }
    pumpMessages(10);
  }
}

// A command line's words, quotes taken off ("a b" is one word).
juce::StringArray commandWords(const std::string& line) {
  auto words = juce::StringArray::fromTokens(juce::String::fromUTF8(line.c_str()), " ", "\"");
  words.removeEmptyStrings();
  for (auto& word : words) word = word.unquoted();
  return words;
}

// Whether any text inside `value` (an object, array or string, at any depth) contains `text` as a
// reader sees it: the directional isolates around the user's texts in it show as nothing.
bool holdsText(const juce::var& value, const juce::String& text) {
  static const juce::String isolates = juce::String::fromUTF8("\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9");
  if (value.isString()) return value.toString().removeCharacters(isolates).contains(text);
  if (const auto* items = value.getArray()) {
    for (const auto& item : *items)
      if (holdsText(item, text)) return true;
  }
  if (auto* object = value.getDynamicObject()) {
    for (const auto& property : object->getProperties())
      if (holdsText(property.value, text)) return true;
  }
  return false;
}

// The typing benchmark's bare view (plugin/testhost/BareNoteHook.cpp): a window of the
// plug-in's size whose page is one text area where the note field is, driven line by line like
// the window with the commands the benchmark uses: wait-ready, control snapshot-note, wait-note
// FILE [SECONDS], quit.
int runBareNote(const juce::String& path) {
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return fail("the module is not loaded");
  auto show = reinterpret_cast<int (*)(int, int, int, int, int, int)>(::dlsym(handle, "pelmoTestHostShowBareNote"));
  auto note = reinterpret_cast<PelmoTestHostProbe>(::dlsym(handle, "pelmoTestHostBareNote"));
  auto close = reinterpret_cast<void (*)()>(::dlsym(handle, "pelmoTestHostCloseBareNote"));
  ::dlclose(handle);
  if (show == nullptr || note == nullptr || close == nullptr) return fail("the module has no bare note hooks");
  // The plug-in window's size and its note field's bounds.
  constexpr int fieldX = 34, fieldY = 149, fieldWidth = 252, fieldHeight = 127;
  if (show(936, 460, fieldX, fieldY, fieldWidth, fieldHeight) != 1) return fail("the module opened no window");
  auto ask = [&] { return askHook(note); };
  auto reply = [](const juce::String& text) { std::cout << text << std::endl; };
  std::string pending;
  std::string line;
  while (readCommand(pending, line)) {
    const auto words = commandWords(line);
    const auto command = words[0];
    if (command == "quit") break;
    if (command == "wait-ready") {
      const auto end = juce::Time::getMillisecondCounter() +
                       static_cast<juce::uint32>((words.size() > 1 ? words[1].getIntValue() : 90) * 1000);
      bool ready = false;
      while (!(ready = static_cast<bool>(ask()["ready"])) && juce::Time::getMillisecondCounter() < end) pumpMessages(200);
      reply(ready ? "ready" : "error the bare page never loaded");
    } else if (command == "control" && words.size() > 1 && words[1] == "snapshot-note") {
      const auto last = ask();
      reply("control snapshot-note " + juce::String(static_cast<int>(last["x"]) + fieldX) + " " +
            juce::String(static_cast<int>(last["y"]) + fieldY) + " " + juce::String(fieldWidth) + " " +
            juce::String(fieldHeight) + " 1 1");
    } else if (command == "wait-note" && words.size() > 1) {
      // As the window's: until the page sent the note FILE gives and has read every event.
      const auto expected = juce::File::getCurrentWorkingDirectory().getChildFile(words[1]).loadFileAsString();
      const int seconds = words.size() > 2 ? words[2].getIntValue() : 60;
      const double waitStart = juce::Time::getMillisecondCounterHiRes();
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      juce::var last;
      bool caughtUp = false;
      while (!caughtUp && juce::Time::getMillisecondCounter() < end) {
        last = ask();
        caughtUp = last["note"].toString() == expected && static_cast<int>(last["unread"]) == 0;
        if (!caughtUp) pumpMessages(20);
      }
      const auto waited = juce::roundToInt(juce::Time::getMillisecondCounterHiRes() - waitStart);
      if (caughtUp)
        reply("caught-up " + juce::String(waited) + " " + juce::String(waited));
      else
        reply("error the note never caught up: the page sent " + juce::String(last["note"].toString().length()) +
              " of " + juce::String(expected.length()) + " characters");
    } else {
      reply("error unknown command " + command);
    }
  }
  close();
  pumpMessages(2000);
  return 0;
}

// The plug-in's window on a project folder, driven line by line (see the usage at the top).
int runWindow(juce::VST3PluginFormat& format, juce::AudioPluginInstance& instance, const juce::String& path,
              const juce::String& folder) {
  const auto probeEditor = windowProbe(path);
  if (probeEditor == nullptr) return fail("the module has no window hooks");
  bool failed = false;
  const auto stopHelpers = useOwnHelperPort(path, failed);
  if (stopHelpers == nullptr || failed) return fail("no helper address");
  pumpMessages(50);
  setComponentState(instance, chunkWithFolder(folder));

  // The longest message of the host's loop in the 3 s after an opening, the window's making
  // (`opening`, which a host runs as one message) counted, and the longest wait of a message
  // after the making (the wait the opening check judges, as it always has).
  const auto meterLoop = [](CorvalenMessageHold opening) {
    opening.waitedMs = 0;
    CorvalenMessageHoldMeter meter;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 3000;
    while (juce::Time::getMillisecondCounterHiRes() < end) {
      meter.begin();
      const bool dispatched = juce::dispatchNextMessageOnSystemQueue(true);
      const auto hold = meter.end();
      opening.heldMs = std::max(opening.heldMs, hold.heldMs);
      opening.waitedMs = std::max(opening.waitedMs, hold.waitedMs);
      if (!dispatched) juce::Thread::sleep(2);
    }
    return opening;
  };

  // The process's first opening, measured as the later ones are (`first-opening`): the making of
  // the window, which a host runs as one message, then its loop for 3 s. A producer opens it a
  // while after the instance was made, by when the module has listed the fonts off this thread.
  if (void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD)) {
    auto listed = reinterpret_cast<PelmoTestHostFontsListed>(::dlsym(handle, pelmoTestHostFontsListedSymbol));
    ::dlclose(handle);
    if (listed != nullptr) pumpUntil([listed] { return listed() == 1; }, 30);
  }
  CorvalenMessageHoldMeter firstMeter;
  firstMeter.begin();
  std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditor());
  if (editor == nullptr) return fail("no editor");
  auto window = makeHostWindow("Pelmo");
  window->setContentNonOwned(editor.get(), true);
  window->setTopLeftPosition(0, 0);
  window->setVisible(true);
  const double opened = juce::Time::getMillisecondCounterHiRes();
  const auto firstOpening = meterLoop(firstMeter.end());

  auto probe = [&](int timeoutMs = 10000) { return probeWindow(probeEditor, timeoutMs); };
  auto reply = [](const juce::String& text) { std::cout << text << std::endl; };
  // A second instance of the plug-in on the same folder, with its window (other-window).
  std::unique_ptr<juce::AudioPluginInstance> other;
  std::unique_ptr<juce::AudioProcessorEditor> otherEditor;
  std::unique_ptr<juce::DocumentWindow> otherWindow;

  std::string pending;
  std::string line;
  while (readCommand(pending, line)) {
    const auto words = commandWords(line);
    const auto command = words[0];
    if (command == "quit") break;
    if (command == "wait-ready") {
      const int seconds = words.size() > 1 ? words[1].getIntValue() : 90;
      juce::var last;
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      bool ready = false;
      while (!ready && juce::Time::getMillisecondCounter() < end) {
        last = probe();
        // The web view is made with the window: a window without one never gets a page.
        if (static_cast<bool>(last["found"]) && !static_cast<bool>(last["webView"])) break;
        ready = static_cast<bool>(last["pageReady"]) && static_cast<bool>(last["helperOnline"]);
        if (!ready) pumpMessages(200);
      }
      if (ready)
        reply("ready " + juce::String(juce::roundToInt(juce::Time::getMillisecondCounterHiRes() - opened)));
      else if (static_cast<bool>(last["found"]) && !static_cast<bool>(last["webView"]))
        reply("no-page the window holds no web view");
      else
        reply("error not ready: found " + last["found"].toString() + ", page ready " + last["pageReady"].toString() +
              ", helper online " + last["helperOnline"].toString());
    } else if (command == "control" && words.size() > 1) {
      const auto state = probe()["state"];
      // Controls keyed by componentID (the page's state), or listed with theirs (the dump).
      juce::var found = state["controls"].getProperty(juce::Identifier(words[1]), {});
      if (const auto* controls = state["controls"].getArray()) {
        for (const auto& control : *controls)
          if (control["componentID"].toString() == words[1]) found = control;
      }
      if (!found.isObject()) {
        reply("error no control " + words[1]);
        continue;
      }
      const auto origin = serverScreenPosition(*editor);
      const auto bounds = found["bounds"];
      // Until the page draws every state sent to it, it may still draw the control as it was
      // (disabled while a save ran), and a real click on it does nothing.
      const bool caughtUp = pageCaughtUp(windowNote(path));
      reply("control " + words[1] + " " + juce::String(origin.x + static_cast<int>(bounds["x"])) + " " +
            juce::String(origin.y + static_cast<int>(bounds["y"])) + " " + bounds["width"].toString() + " " +
            bounds["height"].toString() + " " + (static_cast<bool>(found["enabled"]) ? "1" : "0") + " " +
            (static_cast<bool>(found["visible"]) ? "1" : "0") + " " + (caughtUp ? "1" : "0"));
    } else if ((command == "wait-list" || command == "wait-text") && words.size() > 1) {
      const int seconds = words.size() > 2 ? words[2].getIntValue() : 30;
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      const char* where = command == "wait-list" ? "list" : "state";
      bool found = false;
      while (!found && juce::Time::getMillisecondCounter() < end) {
        found = holdsText(probe()[where], words[1]);
        if (!found) pumpMessages(200);
      }
      reply(found ? "found" : "error the window never showed \"" + words[1] + "\"");
    } else if (command == "probe") {
      reply(juce::JSON::toString(probe(), true));
    } else if (command == "first-opening") {
      reply("first-opening held " + juce::String(juce::roundToInt(firstOpening.heldMs)) + " waited " +
            juce::String(juce::roundToInt(firstOpening.waitedMs)));
    } else if (command == "other-window") {
      // A second instance's window beside the first, as a producer opens Pelmo on two tracks:
      // "other-ready MS" once both windows show their page (at most S seconds, default 90).
      juce::String error;
      other = load(format, path, error);
      if (other == nullptr) return fail("no second instance: " + error);
      setComponentState(*other, chunkWithFolder(folder));
      otherEditor.reset(other->createEditor());
      if (otherEditor == nullptr) return fail("no editor of the second instance");
      otherWindow = makeHostWindow("Pelmo 2");
      otherWindow->setContentNonOwned(otherEditor.get(), true);
      otherWindow->setTopLeftPosition(300, 60);
      otherWindow->setVisible(true);
      const double started = juce::Time::getMillisecondCounterHiRes();
      const int seconds = words.size() > 1 ? words[1].getIntValue() : 90;
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      juce::var last;
      while (static_cast<int>((last = probe())["pagesReady"]) < 2 && juce::Time::getMillisecondCounter() < end)
        pumpMessages(200);
      if (static_cast<int>(last["pagesReady"]) >= 2)
        reply("other-ready " + juce::String(juce::roundToInt(juce::Time::getMillisecondCounterHiRes() - started)));
      else
        reply("error the two windows never both showed their page: " + last["windows"].toString() + " window(s), " +
              last["pagesReady"].toString() + " page(s) ready; " +
              juce::JSON::toString(last["shownWindows"], true));
    } else if (command == "close-other" || command == "remove-other") {
      // The second window closed (the host's window and the plug-in's view), or its instance
      // removed with it, as a DAW deletes the track's plug-in.
      if (otherWindow != nullptr) otherWindow->clearContentComponent();
      otherWindow.reset();
      otherEditor.reset();
      if (command == "remove-other") other.reset();
      reply(command == "close-other" ? "other-closed" : "other-removed");
    } else if (command == "wait-mode" && words.size() > 1) {
      // "mode MODE MS" once the window's list shows MODE (a view the page's tabs choose), at most
      // MS milliseconds after the command (default 1000): how fast a click was answered.
      const double started = juce::Time::getMillisecondCounterHiRes();
      const double end = started + (words.size() > 2 ? words[2].getIntValue() : 1000);
      bool shown = false;
      double now = started;
      while (!shown && now < end) {
        const auto answered = probe(juce::jmax(1, juce::roundToInt(end - now)));
        shown = answered["list"]["mode"].toString() == words[1];
        if (!shown) pumpMessages(5);
        now = juce::Time::getMillisecondCounterHiRes();
      }
      if (shown)
        reply("mode " + words[1] + " " + juce::String(juce::roundToInt(now - started)));
      else
        reply("error the window did not show " + words[1] + " within " + juce::String(juce::roundToInt(end - started)) +
              " ms");
    } else if (command == "reopen") {
      // As a producer closes the plug-in's window and opens it again (its page has reported).
      window->clearContentComponent();
      editor.reset();
      pumpMessages(500);
      editor.reset(instance.createEditor());
      if (editor == nullptr) return fail("no editor on reopening");
      window->setContentNonOwned(editor.get(), true);
      reply("reopened");
    } else if (command == "openings" && words.size() > 1) {
      // As a producer closes the plug-in's window and opens it in a new host window, N times:
      // what each opening shows from its mapping on (a picture every 20 ms for 1 s) and how long
      // the host's loop was held at most in the 3 s after it.
      const int count = juce::jlimit(1, 50, words[1].getIntValue());
      int whiteOpenings = 0;
      int whitePictures = 0;
      int pictures = 0;
      double worstHoldMs = 0;
      double worstWaitMs = 0;
      juce::String details;
      for (int i = 0; i < count; ++i) {
        window->clearContentComponent();
        window.reset();
        editor.reset();
        pumpMessages(500);
        CorvalenMessageHoldMeter making;
        making.begin();
        editor.reset(instance.createEditor());
        if (editor == nullptr) return fail("no editor on opening");
        window = makeHostWindow("Pelmo");
        window->setContentNonOwned(editor.get(), true);
        window->setTopLeftPosition(0, 0);
        window->addToDesktop();
        const auto* peer = window->getPeer();
        if (peer == nullptr) return fail("no host window to open");
        corvalenDarkenHostWindow(reinterpret_cast<unsigned long>(peer->getNativeHandle()));
        auto made = making.end();
        CorvalenOpeningCapture capture(reinterpret_cast<unsigned long>(peer->getNativeHandle()), 20, 1000);
        making.begin();
        window->setVisible(true);
        made.heldMs += making.end().heldMs;
        const auto opening = meterLoop(made);
        const double holdMs = opening.heldMs;
        const double waitMs = opening.waitedMs;
        const auto shown = capture.finish();
        if (!shown.mapped) return fail("the plug-in's window was never mapped");
        pictures += shown.pictures;
        whitePictures += static_cast<int>(shown.whiteAtMs.size());
        if (!shown.whiteAtMs.empty()) ++whiteOpenings;
        worstHoldMs = std::max(worstHoldMs, holdMs);
        worstWaitMs = std::max(worstWaitMs, waitMs);
        details << " [" << juce::String(shown.whiteAtMs.size()) << "/" << juce::String(shown.pictures);
        if (!shown.whiteAtMs.empty())
          details << " " << juce::String(shown.whiteAtMs.front()) << "-" << juce::String(shown.whiteAtMs.back()) << "ms";
        details << " held " << juce::String(juce::roundToInt(holdMs)) << "ms waited "
                << juce::String(juce::roundToInt(waitMs)) << "ms]";
        // The next opening closes this window only once its page reported (see wait-ready).
        const auto until = juce::Time::getMillisecondCounter() + 60000;
        while (!static_cast<bool>(probe()["pageReady"]) && juce::Time::getMillisecondCounter() < until) pumpMessages(100);
      }
      reply("openings " + juce::String(count) + " white " + juce::String(whiteOpenings) + " pictures " +
            juce::String(whitePictures) + "/" + juce::String(pictures) + " held " +
            juce::String(juce::roundToInt(worstHoldMs)) + " waited " + juce::String(juce::roundToInt(worstWaitMs)) +
            details);
    } else if (command == "answer" && words.size() > 1) {
      // The fields are the rest of the line, as JSON (quotes and blanks kept).
      const auto fields = juce::String::fromUTF8(line.c_str())
                              .trim()
                              .fromFirstOccurrenceOf(" ", false, false)
                              .trim()
                              .fromFirstOccurrenceOf(" ", false, false)
                              .trim();
      const auto answered = answerWindowOverlay(path, words[1].getIntValue(), fields);
      if (static_cast<bool>(answered["refused"]))
        reply("error the window refused the answer " + words[1] + " (a disabled or unknown item or button)");
      else if (static_cast<bool>(answered["answered"]))
        reply("answered " + answered["flash"].toString());
      else
        reply("error the window shows no menu or dialog");
    } else if (command == "page-action" && words.size() > 1) {
      const auto action = juce::String::fromUTF8(line.c_str()).trim().fromFirstOccurrenceOf(" ", false, false).trim();
      const auto done = sendWindowPageAction(path, action);
      reply(static_cast<bool>(done["done"]) ? "done " + done["flash"].toString() : "error no window took the action");
    } else if (command == "wait-note" && words.size() > 1) {
      // Typing's lag: how long until the plug-in holds the note FILE gives (the page sent it as
      // its field held it) and its page has drawn every state sent since.
      const auto expected = juce::File::getCurrentWorkingDirectory().getChildFile(words[1]).loadFileAsString();
      const int seconds = words.size() > 2 ? words[2].getIntValue() : 60;
      const double waitStart = juce::Time::getMillisecondCounterHiRes();
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      juce::var last;
      bool held = false;
      double heldMs = -1;
      bool caughtUp = false;
      while (!caughtUp && juce::Time::getMillisecondCounter() < end) {
        last = windowNote(path);
        held = last["note"].toString() == expected;
        if (held && heldMs < 0) heldMs = juce::Time::getMillisecondCounterHiRes() - waitStart;
        caughtUp = held && pageCaughtUp(last);
        if (!caughtUp) pumpMessages(20);
      }
      const auto waited = juce::Time::getMillisecondCounterHiRes() - waitStart;
      if (caughtUp)
        reply("caught-up " + juce::String(juce::roundToInt(heldMs)) + " " + juce::String(juce::roundToInt(waited)));
      else
        reply("error the note never caught up: the plug-in holds " + juce::String(last["note"].toString().length()) +
              " of " + juce::String(expected.length()) + " characters, " + last["unread"].toString() +
              " event(s) unread");
    } else if (command == "refresh-ideas") {
      // Every window asks for its ideas again (as an idea made elsewhere makes it do).
      void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
      auto refresh = handle == nullptr ? nullptr
                                       : reinterpret_cast<PelmoTestHostRefreshIdeas>(
                                             ::dlsym(handle, pelmoTestHostRefreshIdeasSymbol));
      if (handle != nullptr) ::dlclose(handle);
      reply(refresh != nullptr && refresh() == 1 ? "refreshing" : "error the windows cannot be refreshed");
    } else if (command == "choose-folder" && words.size() > 1) {
      void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
      auto answerChoosers = handle == nullptr ? nullptr
                                              : reinterpret_cast<PelmoTestHostAnswerFolderChoosers>(
                                                    ::dlsym(handle, pelmoTestHostAnswerFolderChoosersSymbol));
      if (handle != nullptr) ::dlclose(handle);
      // The folder is the rest of the line: a producer's folder names hold spaces, quoted or not.
      const auto folder =
          juce::String::fromUTF8(line.c_str()).trim().fromFirstOccurrenceOf(" ", false, false).trim().unquoted();
      const bool taken = answerChoosers != nullptr && answerChoosers(folder.toRawUTF8()) == 1;
      reply(taken ? "choosing " + folder : "error the window's folder choosers cannot be answered");
    } else if (command == "tooltip") {
      // "tooltip X Y W" once the window shows a tooltip of the page where the pointer rests (its
      // top edge in the window's pixels), within S seconds (default 0: looked at once); else "none".
      const int seconds = words.size() > 1 ? words[1].getIntValue() : 0;
      const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(seconds * 1000);
      juce::String found;
      for (;;) {
        const auto* peer = window->getPeer();
        if (peer != nullptr) found = tooltipInPicture(windowPixels(reinterpret_cast<unsigned long>(peer->getNativeHandle())));
        if (found.isNotEmpty() || juce::Time::getMillisecondCounter() >= end) break;
        pumpMessages(100);
      }
      reply(found.isNotEmpty() ? "tooltip " + found : "none");
    } else if (command == "picture" && words.size() > 1) {
      const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(words[1]);
      const auto* peer = window->getPeer();
      const bool written = peer != nullptr && target.getParentDirectory().createDirectory() &&
                           writeWindowPicture(reinterpret_cast<unsigned long>(peer->getNativeHandle()), target);
      reply(written ? "written " + target.getFullPathName() : "error no picture");
    } else {
      reply("error unknown command: " + juce::String::fromUTF8(line.c_str()));
    }
  }
  // Closed only after the page reported (closing a view that still loads can hang WebKit).
  if (otherWindow != nullptr) otherWindow->clearContentComponent();
  otherWindow.reset();
  otherEditor.reset();
  other.reset();
  window->clearContentComponent();
  window.reset();
  editor.reset();
  stopHelpers();
  pumpMessages(1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pelmo_test_host PLUGIN.vst3 audio|state|editor N|editor-early N|editor-forks N|page|page-states DIR [SHOTS]|window FOLDER|unload N|helper-removals N|"
                 "print-state [FOLDER]|editor-dump FOLDER [TICKS]|web-state FOLDER [TICKS]|web-actions FOLDER [ACTION...|--file FILE|-]|"
                 "flows FOLDER EDITED-COPY"
              << std::endl;
    return 2;
  }
  // JUCE installs an X error handler only inside a JUCEApplication; a DAW that keeps Xlib's own
  // ends on the first error. This host counts them instead, and a run with any fails: neither the
  // module nor this host may raise one, with or without a window manager.
  const CorvalenXErrorCounter xErrors;
  juce::ScopedJuceInitialiser_GUI gui;
  // This host's own windows (JUCE's copy of it, apart from the module's) need the atoms as well.
  corvalenPrepareWindowAtoms();
  // JUCE's desktop forks a settings tool when it is first made. A fork taken once threads run can
  // inherit a lock another thread held (the sanitizer's allocator's) and spin in the child for
  // ever, orphaned once this host ends: it is made now, while the host has one thread.
  juce::Desktop::getInstance();
  const juce::String path = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName();
  const juce::String command = argv[2];
  juce::VST3PluginFormat format;
  juce::String error;
  for (const auto& [fd, target] : descriptorTargets(::getpid())) hostDescriptorsBeforeModule.insert(target);
  // The idle costs start with the host alone and a baseline plug-in, before this one loads.
  HostLoop idleLoop;
  std::optional<double> idleBaseline;
  if (command == "idle" && argc > 4) {
    idleLoop = measureEmptyHost(juce::String(argv[4]).getIntValue());
    if (argc > 5) {
      idleBaseline = measureBaseline(format, juce::File::getCurrentWorkingDirectory().getChildFile(argv[5]).getFullPathName(),
                                     idleLoop, juce::String(argv[4]).getIntValue());
      if (!idleBaseline) return 1;
    }
  }
  auto instance = load(format, path, error);
  if (instance == nullptr) return fail(error);

  int status = 2;
  if (command == "audio") {
    status = checkAudio(*instance);
  } else if (command == "state") {
    status = checkState(format, path, *instance);
  } else if (command == "page") {
    status = checkPage(path);
  } else if (command == "page-states" && argc > 3) {
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    status = checkPageStates(path, cwd.getChildFile(argv[3]), argc > 4 ? cwd.getChildFile(argv[4]) : juce::File());
  } else if (command == "window" && argc > 3) {
    // An empty folder opens the window of a plug-in that knows no project yet.
    const juce::String folder = argv[3];
    status = runWindow(format, *instance, path,
                       folder.isEmpty() ? folder : juce::File::getCurrentWorkingDirectory().getChildFile(folder).getFullPathName());
  } else if (command == "bare-note") {
    status = runBareNote(path);
  } else if (command == "idle" && argc > 4) {
    const juce::String folder = argv[3];
    status = measureIdleCost(*instance, path,
                             folder.isEmpty() ? folder : juce::File::getCurrentWorkingDirectory().getChildFile(folder).getFullPathName(),
                             idleLoop, idleBaseline, juce::String(argv[4]).getIntValue());
  } else if (command == "editor" || command == "editor-early" || command == "editor-forks") {
    status = checkEditor(path, *instance, argc > 3 ? juce::String(argv[3]).getIntValue() : 20, command == "editor-early",
                         command == "editor-forks");
  } else if (command == "helper-removals") {
    instance.reset();
    status = checkHelperRemovals(format, path, argc > 3 ? juce::String(argv[3]).getIntValue() : 10);
  } else if (command == "unload") {
    instance.reset();
    juce::DeletedAtShutdown::deleteAll();
    status = checkUnload(format, path, argc > 3 ? juce::String(argv[3]).getIntValue() : 10);
  } else if (command == "editor-dump" && argc > 3) {
    status = dumpEditor(path, juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]).getFullPathName(),
                        argc > 4 ? juce::String(argv[4]).getIntValue() : 6);
  } else if ((command == "web-state" || command == "web-actions") && argc > 3) {
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]).getFullPathName();
    if (command == "web-state") {
      status = runEditorWeb(path, folder, argc > 4 ? juce::String(argv[4]).getIntValue() : 2, {});
    } else {
      juce::StringArray lines;
      if (argc > 5 && juce::String(argv[4]) == "--file") {
        lines.addLines(juce::File::getCurrentWorkingDirectory().getChildFile(argv[5]).loadFileAsString());
      } else if (argc == 4 || (argc == 5 && juce::String(argv[4]) == "-")) {
        std::string line;
        while (std::getline(std::cin, line)) lines.add(juce::String::fromUTF8(line.c_str()));
      } else {
        for (int i = 4; i < argc; ++i) lines.add(juce::String::fromUTF8(argv[i]));
      }
      lines.trim();
      lines.removeEmptyStrings();
      status = lines.isEmpty() ? 2 : runEditorWeb(path, folder, 2, lines.joinIntoString("\n"));
    }
  } else if (command == "flows" && argc > 4) {
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    status = runFlows(path, cwd.getChildFile(argv[3]).getFullPathName(), cwd.getChildFile(argv[4]).getFullPathName());
  } else if (command == "print-state") {
    if (argc > 3) setComponentState(*instance, chunkWithFolder(juce::String::fromUTF8(argv[3])));
    const auto chunk = componentState(*instance);
    std::cout << "state chunk (" << chunk.getSize() << " bytes): magic VC2!, XML length "
              << (chunk.getSize() >= 9 ? chunk.getSize() - 9 : 0) << ", text:" << std::endl
              << chunkText(chunk) << std::endl;
    status = chunk.getSize() >= 9 ? 0 : 1;
  }
  instance.reset();
  if (const int errors = xErrors.count(); errors > 0) {
    std::cerr << "pelmo_test_host: " << errors << " X errors" << std::endl;
    if (status == 0) status = 1;
  }
  return status;
}
