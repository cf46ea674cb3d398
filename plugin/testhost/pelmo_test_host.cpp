// A small VST3 host for tests and the demo. It loads a built Pelmo.vst3 through JUCE's VST3
// hosting and runs one check:
//   audio          stereo audio passes through bit-exact; with the input bus off the outputs are silent
//   state          a project folder set through the state survives save, a new instance and load
//   editor N       opens and closes the editor N times (needs an X display), the helper it starts
//                  on a free loopback port, and unloads the module right after the last close
//   print-state [FOLDER]   prints the plug-in's state chunk (after loading FOLDER through it)
//   editor-dump FOLDER [TICKS]   builds the editor for FOLDER inside the module against the real
//                  helper (started as the plug-in starts it, on a free loopback port), runs TICKS
//                  timer ticks (default 6) and prints every control as JSON, with the editor's
//                  construction time and memory; fails when the helper never came online
//   page           opens a window with the plug-in's web view inside the module and waits until its
//                  page reports back over the bridge (needs an X display)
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
#include <sys/socket.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "plugin/host/TestHostHooks.h"
#include "plugin/testing/StubHelperServer.h"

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

int fail(const juce::String& message) {
  std::cerr << "pelmo_test_host: " << message << std::endl;
  return 1;
}

// JUCE installs an X error handler only inside a JUCEApplication; without one Xlib ends the
// process on the first error, which is not the plug-in's failure to report.
int ignoreXError(Display*, XErrorEvent* event) {
  std::cerr << "pelmo_test_host: X error " << static_cast<int>(event->error_code) << " ignored" << std::endl;
  return 0;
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

// A loopback port nothing listens on right now (the kernel's pick for a socket bound to port 0).
int freeLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

// Points the loaded module's helper at a loopback port of this run's own: the editors start the
// bundled helper there, never on the fixed port that a developer's helper or another check holds.
// Returns the function that stops the helpers the module started (null when there are no hooks).
PelmoTestHostStopHelpers useOwnHelperPort(const juce::String& path, bool& failed) {
  failed = false;
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto use = reinterpret_cast<PelmoTestHostUseHelperAddress>(::dlsym(handle, pelmoTestHostUseHelperAddressSymbol));
  auto stop = reinterpret_cast<PelmoTestHostStopHelpers>(::dlsym(handle, pelmoTestHostStopHelpersSymbol));
  ::dlclose(handle);
  if (use == nullptr || stop == nullptr) return nullptr;
  const int port = freeLoopbackPort();
  failed = port <= 0 || use(("127.0.0.1:" + juce::String(port)).toRawUTF8()) != 1;
  return stop;
}

int checkEditor(const juce::String& path, juce::AudioPluginInstance& instance, int rounds) {
  XSetErrorHandler(ignoreXError);
  bool failed = false;
  const auto stopHelpers = useOwnHelperPort(path, failed);
  if (failed) return fail("the module took no helper address");
  if (stopHelpers == nullptr) std::cout << "editor: module without test hooks, its helper uses the fixed port" << std::endl;
  for (int round = 0; round < rounds; ++round) {
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditor());
    if (editor == nullptr) return fail("no editor");
    auto window = std::make_unique<juce::DocumentWindow>("Pelmo", juce::Colours::black, 0);
    window->setUsingNativeTitleBar(true);
    window->setContentNonOwned(editor.get(), true);
    window->setVisible(true);
    pumpMessages(150);
    if (editor->getWidth() <= 0 || editor->getHeight() <= 0) return fail("editor has no size");
    window->clearContentComponent();
    window.reset();
    editor.reset();
    pumpMessages(30);
  }
  // The module is unloaded right after the last window closed, while the helper launch that the
  // windows started may still be under way: no thread of the module may be left running its code.
  const int stopped = stopHelpers != nullptr ? stopHelpers() : 0;
  std::cout << "editor: opened and closed " << rounds << " times, " << stopped << " helper(s) they started asked to quit"
            << std::endl;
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
  const int port = freeLoopbackPort();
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
  if (slowest > 1500) return fail("an unload waited longer than the shutdown budget");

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

// The page of a web view made inside the module reports back: the module found WebKitGTK and GTK
// the way a producer's desktop lets it, and the bridge carried the page's event.
int checkPage(const juce::String& path) {
  XSetErrorHandler(ignoreXError);
  void* handle = ::dlopen(bundleBinary(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return fail("the module is not loaded");
  auto show = reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostShowPage"));
  auto state = reinterpret_cast<int (*)()>(::dlsym(handle, "pelmoTestHostPageState"));
  auto close = reinterpret_cast<void (*)()>(::dlsym(handle, "pelmoTestHostClosePage"));
  ::dlclose(handle);
  if (show == nullptr || state == nullptr || close == nullptr) return fail("the module has no page hooks");
  if (show() != 1) return fail("the module opened no window");
  const double begin = juce::Time::getMillisecondCounterHiRes();
  while (state() != 2 && juce::Time::getMillisecondCounterHiRes() - begin < 60000) pumpMessages(20);
  const bool loaded = state() == 2;
  const double took = juce::Time::getMillisecondCounterHiRes() - begin;
  // Closed only after the page reported (closing a view that still loads can hang WebKit).
  close();
  pumpMessages(500);
  if (!loaded) return fail("the page never reported back");
  std::cout << "page: loaded and reported back after " << juce::roundToInt(took) << " ms" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pelmo_test_host PLUGIN.vst3 audio|state|editor N|page|unload N|print-state [FOLDER]|editor-dump FOLDER [TICKS]" << std::endl;
    return 2;
  }
  juce::ScopedJuceInitialiser_GUI gui;
  const juce::String path = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName();
  const juce::String command = argv[2];
  juce::VST3PluginFormat format;
  juce::String error;
  auto instance = load(format, path, error);
  if (instance == nullptr) return fail(error);

  int status = 2;
  if (command == "audio") {
    status = checkAudio(*instance);
  } else if (command == "state") {
    status = checkState(format, path, *instance);
  } else if (command == "page") {
    status = checkPage(path);
  } else if (command == "editor") {
    status = checkEditor(path, *instance, argc > 3 ? juce::String(argv[3]).getIntValue() : 20);
  } else if (command == "unload") {
    instance.reset();
    juce::DeletedAtShutdown::deleteAll();
    status = checkUnload(format, path, argc > 3 ? juce::String(argv[3]).getIntValue() : 10);
  } else if (command == "editor-dump" && argc > 3) {
    status = dumpEditor(path, juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]).getFullPathName(),
                        argc > 4 ? juce::String(argv[4]).getIntValue() : 6);
  } else if (command == "print-state") {
    if (argc > 3) setComponentState(*instance, chunkWithFolder(juce::String::fromUTF8(argv[3])));
    const auto chunk = componentState(*instance);
    std::cout << "state chunk (" << chunk.getSize() << " bytes): magic VC2!, XML length "
              << (chunk.getSize() >= 9 ? chunk.getSize() - 9 : 0) << ", text:" << std::endl
              << chunkText(chunk) << std::endl;
    status = chunk.getSize() >= 9 ? 0 : 1;
  }
  instance.reset();
  return status;
}
