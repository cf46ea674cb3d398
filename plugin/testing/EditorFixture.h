// The real editor without a window, a host or a real clock: fakes for every seam of
// CorvalenEditorServices, a clock and scheduler the test moves by hand, the per-user folder in a
// temporary folder, and a work queue that stays stopped unless the test starts it (so requests
// are marked in flight but never sent). Tests call `timerCallback()` themselves, tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/account/AccountSession.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperPoller.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/HelperWorkQueue.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/ManualScheduler.h"
#include "plugin/testing/MessageLoop.h"

namespace pelmo_testing {

class ManualClock final : public CorvalenEditorClock {
 public:
  int64_t nowMs() const override { return now; }
  double counterMs() const override { return counter ? *counter : CorvalenEditorClock::counterMs(); }
  int64_t now = 1'760'000'000'000;
  std::optional<double> counter;  // the real counter unless a test fixes it
};

// One-shot callbacks that run when the test moves the clock past their time, in time order.
class ManualScheduler final : public ManualSchedulerOn<int64_t> {
 public:
  explicit ManualScheduler(ManualClock& clock) : ManualSchedulerOn(clock.now) {}
};

class FakeFolderChooser final : public CorvalenFolderChooser {
 public:
  struct Dialog final : CorvalenFolderDialog {
    explicit Dialog(FakeFolderChooser& owner) : owner(owner) { owner.open_ = this; }
    ~Dialog() override {
      if (owner.open_ == this) owner.open_ = nullptr;
    }
    FakeFolderChooser& owner;
  };
  std::unique_ptr<CorvalenFolderDialog> open(const juce::String& newTitle, const juce::File& newInitial,
                                             const juce::String&, int newFlags,
                                             std::function<void(const juce::File&)> newResult) override {
    title = newTitle;
    initial = newInitial;
    flags = newFlags;
    result = std::move(newResult);
    ++opened;
    return std::make_unique<Dialog>(*this);
  }
  // The user answers the open dialog (nothing happens when it was closed meanwhile).
  void answer(const juce::File& chosen) {
    if (open_ != nullptr && result) result(chosen);
  }
  bool isOpen() const { return open_ != nullptr; }

  juce::String title;
  juce::File initial;
  int flags = 0;
  int opened = 0;
  std::function<void(const juce::File&)> result;
  Dialog* open_ = nullptr;
};

class FakeClipboard final : public CorvalenClipboard {
 public:
  void copyText(const juce::String& text) override { copied = text; }
  juce::String text() override { return copied; }
  juce::String copied;
};

// The host's documents: the test sets the open document; no document is the default.
class FakeDocuments final : public CorvalenHostDocuments {
 public:
  bool hasDocumentController() const override { return true; }
  std::optional<Document> currentDocument() const override {
    if (currentUnsaved) return Document{};
    return std::nullopt;
  }
  std::vector<Document> documents() const override {
    if (openDocument.isEmpty()) return {};
    return {Document{CorvalenHostDocumentURL{true, openDocument}}};
  }
  bool hasApplication() const override { return false; }
  std::vector<std::optional<CorvalenHostDocumentURL>> visibleWindowURLs() const override { return {}; }

  juce::String openDocument;
  bool currentUnsaved = false;
};

class FakeHost final : public CorvalenHostProcess {
 public:
  const CorvalenHostDocuments& documents() const override { return docs; }
  std::optional<CorvalenHostIdentity> identity() const override { return hostIdentity; }
  int windowsThatCanClose() const override { return windows; }
  void askWindowsToClose() const override { ++closeRequests; }
  FakeDocuments docs;
  std::optional<CorvalenHostIdentity> hostIdentity;
  int windows = 0;
  mutable int closeRequests = 0;
};

class FakeSpawner final : public CorvalenProcessSpawner {
 public:
  CorvalenSpawnOutcome spawn(const juce::StringArray& arguments) override {
    calls.add(arguments.joinIntoString("\n"));
    last = arguments;
    return outcome;
  }
  juce::StringArray calls;
  juce::StringArray last;
  CorvalenSpawnOutcome outcome{4242, true, 0};
};

// An idea action as the selector starts one: a switch to an idea of this folder, whose status
// read waits on the fixture's stopped queue until the test ends the action (`ideaFlow.end()`).
// The window must be online with a project folder.
inline void startIdeaAction(CorvalenAudioProcessorEditor& editor) {
  editor.ideas.add({"idea-waiting", "Waiting", {}, false});
  editor.ideaFlow.pickIdea("idea-waiting");
  EXPECT_TRUE(editor.ideaFlow.running) << "the idea action started";
}

class EditorFixture : public ::testing::Test {
 protected:
  EditorFixture() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) {
      const char* value = std::getenv(name);
      savedEnvironment.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    root.createDirectory();
    // The preferences file and the handoff live in the per-user folder under XDG_CONFIG_HOME.
    ::setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    ::setenv("HOME", root.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    root.getChildFile("home").createDirectory();
    // The update check of every window reads the manifest from loopback, where nothing answers.
    ::setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "https://127.0.0.1:9/releases/latest-macos-arm64.json", 1);
    corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");  // nothing answers
  }
  ~EditorFixture() override {
    editor.reset();
    queue.shutdown();
    corvalenTesting::setHelperBaseURL({});
    root.deleteRecursively();
    for (const auto& [name, value] : savedEnvironment) {
      if (value.has_value()) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  CorvalenEditorServices fakeServices() {
    CorvalenEditorServices services;
    services.clock = clockShared;
    services.scheduler = scheduler;
    services.folderChooser = chooser;
    services.clipboard = clipboard;
    services.host = host;
    services.spawner = spawner;
    services.workQueue = [this]() -> CorvalenHelperWorkQueue& { return queue; };
    services.poller = [this]() -> CorvalenHelperPoller& { return poller; };
    services.perUserFile = [this](const juce::String& name) { return perUserFolder().getChildFile(name); };
    return services;
  }

  juce::File perUserFolder() const { return root.getChildFile("config").getChildFile("Pelmo"); }

  // A project folder that exists, with one set in it.
  juce::File makeProject(const juce::String& name) {
    auto folder = root.getChildFile(name);
    folder.createDirectory();
    folder.getChildFile(name + ".als").replaceWithText("set");
    return folder;
  }

  CorvalenAudioProcessorEditor& open() {
    editor = std::make_unique<CorvalenAudioProcessorEditor>(processor, session, fakeServices());
    probe(*editor).webStateTicker().stop();  // the 100 ms loop only counts publications
    return *editor;
  }

  // Pumps until every job of the queue ended and every delivery ran: from then on nothing more
  // is delivered, so a test can check what never arrived without waiting for a while.
  bool queueDrained() {
    return pumpUntil([this] { return queue.unfinishedJobCount() == 0 && queue.pendingDeliveryCount() == 0; });
  }

  // The editor as it is once the helper answered and a status with changes was loaded.
  void bringOnline(bool withChanges = true) {
    probe(*editor).helperStatusKnown() = true;
    probe(*editor).helperOnline() = true;
    editor->projectStatus.loaded = true;
    editor->projectStatus.hasChanges = withChanges;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
  juce::ScopedJuceInitialiser_GUI gui;
  juce::File root = juce::File::createTempFile("editor");
  std::shared_ptr<ManualClock> clockShared = std::make_shared<ManualClock>();
  ManualClock& clock = *clockShared;
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<FakeFolderChooser> chooser = std::make_shared<FakeFolderChooser>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeSpawner> spawner = std::make_shared<FakeSpawner>();
  CorvalenHelperWorkQueue queue;  // stopped: requests are dropped unless a test resumes it
  CorvalenHelperPoller poller{[this]() -> CorvalenHelperWorkQueue& { return queue; }, [] { return uint64_t{0}; },
                              [] { return juce::Time::getMillisecondCounterHiRes(); }};
  CorvalenAudioProcessor processor;
  std::shared_ptr<CorvalenAccountSession> session = std::make_shared<CorvalenAccountSession>(juce::File());
  std::unique_ptr<CorvalenAudioProcessorEditor> editor;
};

}  // namespace pelmo_testing
