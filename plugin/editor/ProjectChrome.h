// The project's chrome: its DAW's logo, its name and the folder correction button in the header
// (componentIDs "project-daw-logo", "project-label", "project-correction"), and the notice line
// under the idea selector with its Hide button ("project-notice", "hide-project-notice"): a
// folder not open in the host, or one nothing confirmed (which the producer may hide for that
// folder). Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/editor/ProjectFolder.h"
#include "plugin/flows/FlowHost.h"

class CorvalenProjectChrome {
 public:
  // The DAWs it names.
  struct Daws {
    // The DAW the window speaks of, which the texts name.
    std::function<juce::String()> window;
    // The project's own DAW as the helper found it (empty while unknown), whose logo shows.
    std::function<juce::String()> project;
  };

  // `host` gives the folder shown; `folder` how far it is trusted.
  CorvalenProjectChrome(const CorvalenFlowHost& host, const CorvalenProjectFolder& folder, Daws daws)
      : host(host), folder(folder), daws(std::move(daws)) {}

  // The controls, placed by the window's layout.
  juce::ImageComponent dawLogo;
  juce::Label projectLabel;
  juce::TextButton correctionButton;
  juce::Label noticeLabel;
  juce::TextButton hideNoticeButton;
  // Their texts and looks, once the window's fonts are ready.
  void makeControls();

  // What the notice says of the folder (it is not open in the host) until another is adopted or
  // confirmed; empty otherwise.
  juce::String noticeMessage;
  // The folder whose unverified warning the producer hid.
  juce::String hiddenNoticeFolder;
  // The folder is unverified and its warning not hidden.
  bool showsUnverifiedWarning() const;

  // The logo, name and correction button from the folder; whether their layout changed.
  bool updateHeader();
  // The notice and its Hide button; whether their layout changed.
  bool updateNotice();

 private:
  const CorvalenFlowHost& host;
  const CorvalenProjectFolder& folder;
  Daws daws;
};
