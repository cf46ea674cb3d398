/*
 * Keeps the header button placed as the component's size or the model's header changes. The
 * constructor hooks the model's onHeaderChanged to resized, and setHeaderButton ends in the same
 * layout.
 */
#include "plugin/editor/StatusListComponent.h"

StatusListComponent::StatusListComponent(CorvalenListModel& listModel) : model(listModel) {
  model.onHeaderChanged = [this] { resized(); };
}

// The model may outlive the component.
StatusListComponent::~StatusListComponent() { model.onHeaderChanged = nullptr; }

void StatusListComponent::resized() {
  auto* button = headerButton.getComponent();
  if (button == nullptr) return;
  const int stripWidth = juce::jmax(getWidth() - 28, 0);
  const int stripHeight = juce::jmax(juce::jmin(getHeight(), 50), 0);
  // Width 400 and subtitle 150 leave 372 - 158 = 214, so the button starts at x 144. Below 84
  // left, it keeps its width and is centred on what remains.
  const int remaining = juce::jmax(stripWidth - (model.getHeaderSubtitleWidth() + 8), 0);
  const int box = juce::jmin(remaining, 84);
  button->setBounds(14 + remaining - box + (box - 84) / 2, (stripHeight - 32) / 2, 84, 32);
}

void StatusListComponent::setHeaderButton(juce::Component* button) {
  headerButton = button;
  if (button != nullptr && button->getParentComponent() != this) {
    const bool visible = button->isVisible();
    addChildComponent(button);
    button->setVisible(visible);
  }
  resized();
}
