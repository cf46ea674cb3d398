// The editor's own small components. None draws anything (the page draws the window from the
// web state); the two buttons carry their state in members and component properties that the
// web state copies verbatim, and the card is a plain parent of controls.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CardComponent : public juce::Component {
 public:
  ~CardComponent() override = default;
  void paint(juce::Graphics&) override {}
};

// The account pill's value.
struct AccountChipState {
  juce::String label;
  juce::String initials = "P";
  bool connected = false;
  bool warning = false;
  bool hasIdentity = false;

  static AccountChipState attention(const juce::String& label) { return {label, "P", false, true, false}; }
  static AccountChipState neutral(const juce::String& label) { return {label, "P", false, false, false}; }
};

class AccountChipButton : public juce::Button {
 public:
  AccountChipButton();
  ~AccountChipButton() override = default;
  void paintButton(juce::Graphics&, bool, bool) override {}
  void setState(const AccountChipState& state);

  juce::String text = "Login";  // the chip's label, which sizes it
  bool hasIdentity = false;     // connected, or an identity known without a live connection
  bool warning = false;
};

class RemoteProjectButton : public juce::Button {
 public:
  enum class Led { green = 0, yellow = 1 };

  RemoteProjectButton();
  ~RemoteProjectButton() override = default;
  void paintButton(juce::Graphics&, bool, bool) override {}
  void setState(const juce::String& newText, Led led, juce::Colour textColour);

  juce::String text = "Loading remote project...";
};

// A label of the window in its font and colour, left-aligned; `mouse`: it takes clicks (the page
// offers its text's menu). Fonts are made only after the window's font warm-up.
void corvalenSetUpLabel(juce::Label& label, const juce::String& text, float height, float weight, juce::Colour colour,
                        bool mouse);
