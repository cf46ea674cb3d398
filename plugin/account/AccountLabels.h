// How the account is named in the window: the pill's label and the initials drawn when there is
// no picture.
#pragma once

#include <juce_core/juce_core.h>

// The user name without leading "@", else the display name, else the e-mail address (each
// trimmed), else "Account".
juce::String accountDisplayLabel(const juce::String& displayName, const juce::String& username,
                                 const juce::String& email);

// From the display name, else the user name without leading "@", else the e-mail address: the
// first letters of the first two tokens (split at blanks, ".", "_", "-" and "@"), upper case;
// the source's first character when it has no token; empty without a source. An address such as
// first.last@example.org therefore gives "FL", like any other name split by those characters.
juce::String accountInitials(const juce::String& displayName, const juce::String& username,
                             const juce::String& email);
