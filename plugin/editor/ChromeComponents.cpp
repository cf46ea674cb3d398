/*
 * Stores what the page needs to draw the account and remote project buttons, and sets up the
 * window's labels. Each setState writes members and component properties together, so the C++
 * layout and the page see the same values, and then asks for a repaint.
 */
#include "plugin/editor/ChromeComponents.h"

#include "plugin/editor/PluginLookAndFeel.h"
#include "plugin/editor/StatusListComponent.h"

AccountChipButton::AccountChipButton() : juce::Button("Account") {
  setButtonText("Account");
  getProperties().set("variant", "connection");
  setWantsKeyboardFocus(false);
}

void AccountChipButton::setState(const AccountChipState& state) {
  text = state.label;
  if (getButtonText() != state.label) setButtonText(state.label);
  auto& properties = getProperties();
  properties.set("initials", state.initials);
  properties.set("connected", state.connected);
  properties.set("hasIdentity", state.connected || state.hasIdentity);
  properties.set("warning", state.warning);
  // Being connected implies an identity even if the state leaves that flag false. Identity also
  // outranks a warning in the variant: with both set, the chip reads "connection-online".
  hasIdentity = state.connected || state.hasIdentity;
  warning = state.warning;
  properties.set("variant", hasIdentity ? "connection-online" : (warning ? "connection-warning" : "connection"));
  repaint();
}

RemoteProjectButton::RemoteProjectButton() : juce::Button("Remote project") {
  setButtonText("Remote project");
  setWantsKeyboardFocus(false);
}

void RemoteProjectButton::setState(const juce::String& newText, Led led, juce::Colour textColour) {
  text = newText;
  if (getButtonText() != newText) setButtonText(newText);
  getProperties().set("textColour", corvalenColourText(textColour));
  getProperties().set("led", led == Led::green ? "green" : "yellow");
  repaint();
}

void corvalenSetUpLabel(juce::Label& label, const juce::String& text, float height, float weight, juce::Colour colour,
                        bool mouse) {
  label.setText(text, juce::dontSendNotification);
  label.setFont(preferredFont(height, weight));
  label.setColour(juce::Label::textColourId, colour);
  label.setJustificationType(juce::Justification::centredLeft);
  // With both flags false, clicks pass through the label to whatever lies beneath it.
  if (!mouse) label.setInterceptsMouseClicks(false, false);
}
