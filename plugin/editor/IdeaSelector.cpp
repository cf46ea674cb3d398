#include "plugin/editor/IdeaSelector.h"

#include "plugin/editor/EditorRequests.h"
#include "plugin/flows/DawTexts.h"

CorvalenIdeaSelector::CorvalenIdeaSelector(CorvalenFlowHost& host, CorvalenIdeaFlow& flow,
                                           juce::Array<CorvalenIdea>& ideas)
    : host(host), flow(flow), ideas(ideas) {
  setTextWhenNothingSelected("Idea");
  getProperties().set("leadingIcon", "git-branch");
  setTooltip("Current idea");
  onChange = [this] { selectionChanged(); };
}

void CorvalenIdeaSelector::selectionChanged() {
  const int entry = getSelectedId();
  if (entry == 0) return;
  if (entry == createIdeaItemId) {
    flow.pickCreate();
  } else if (entry >= 1 && entry <= ideas.size()) {
    flow.pickIdea(ideas.getReference(entry - 1).id);
  } else {
    resetToCurrent();
  }
}

void CorvalenIdeaSelector::resetToCurrent() {
  int entry = 0;
  for (int i = 0; i < ideas.size(); ++i) {
    if (ideas.getReference(i).current) {
      entry = i + 1;
      break;
    }
  }
  setSelectedId(entry, juce::dontSendNotification);
}

void CorvalenIdeaSelector::update() {
  const auto facts = host.facts();
  const bool usable = facts.helperOnline && facts.hasProjectFolder;
  const bool enabled = usable && !facts.ideaActionRunning && !facts.transferRunning && !ideas.isEmpty();
  clear(juce::dontSendNotification);
  const juce::String placeholder = usable ? "Ideas" : "Idea";
  if (getTextWhenNothingSelected() != placeholder) {
    setTextWhenNothingSelected(placeholder);
    repaint();
  }
  int selected = 0;
  for (int i = 0; i < ideas.size(); ++i) {
    const auto& idea = ideas.getReference(i);
    addItem(idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim(), i + 1);
    if (idea.current) selected = i + 1;
  }
  if (!ideas.isEmpty()) {
    addSeparator();
    addItem("Create alternate idea...", createIdeaItemId);
    if (selected == 0) selected = 1;
    setSelectedId(selected, juce::dontSendNotification);
  }
  setEnabled(enabled);
  juce::String tooltip = "Current idea";
  if (!facts.helperOnline) {
    tooltip = "Pelmo is offline.";
  } else if (!facts.hasProjectFolder) {
    tooltip = corvalenSaveProjectFirstText(facts.projectDAW);
  } else if (facts.ideaActionRunning) {
    tooltip = "Finish the current idea action first.";
  } else if (facts.transferRunning) {
    tooltip = "Finish the cloud transfer first.";
  }
  setTooltip(tooltip);
}

void CorvalenIdeaSelector::apply(const CorvalenHelperResult& result, const juce::String& folder) {
  if (!result.ok) {
    ideas.clear();
    update();
    host.flash(result.message.substring(0, 80), CorvalenSeverity::warning, false, {});
    return;
  }
  // While an open's handoff is fresh the helper answers a window of the folder being left with
  // the ideas of the folder being opened. That window stays where it is: only the window of the
  // set being opened takes a handoff (when it is made), and the open may never happen. The list
  // is the same ideas; the current one is the idea whose folder this window shows.
  ideas = result.ideas;
  markCurrentIdeaOfFolder(folder);
  update();
}

void CorvalenIdeaSelector::markCurrentIdeaOfFolder(const juce::String& folder) {
  if (folder.isEmpty() || ideas.isEmpty()) return;
  int current = -1, match = -1;
  for (int i = 0; i < ideas.size(); ++i) {
    if (ideas.getReference(i).current) current = i;
    const auto root = ideas.getReference(i).projectRoot.trim();
    if (root.isNotEmpty() && sameFolder(root, folder)) match = i;
  }
  if (match < 0 || match == current) return;
  if (current >= 0 && ideas.getReference(current).projectRoot.trim().isEmpty() &&
      ideas.getReference(current).id != "main") {
    return;
  }
  for (int i = 0; i < ideas.size(); ++i) ideas.getReference(i).current = i == match;
}
