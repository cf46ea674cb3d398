/*
 * Picks one label or up to two initials from three account texts. Both functions take the first
 * source that is not blank after trimming, but their order differs: the label prefers the user
 * name, the initials the display name.
 */
#include "plugin/account/AccountLabels.h"

namespace {

// Blanks go first, so " @ada" also loses its "@"; a user name of only "@" becomes empty and the
// next source is tried.
juce::String withoutLeadingAt(const juce::String& text) {
  return text.trim().trimCharactersAtStart("@");
}

juce::String firstCharacterUpper(const juce::String& text) {
  return text.isEmpty() ? juce::String() : juce::String::charToString(text[0]).toUpperCase();
}

}  // namespace

juce::String accountDisplayLabel(const juce::String& displayName, const juce::String& username,
                                 const juce::String& email) {
  for (const auto& candidate : {withoutLeadingAt(username), displayName.trim(), email.trim()}) {
    if (candidate.isNotEmpty()) return candidate;
  }
  return "Account";
}

juce::String accountInitials(const juce::String& displayName, const juce::String& username,
                             const juce::String& email) {
  juce::String source = displayName.trim();
  if (source.isEmpty()) source = withoutLeadingAt(username);
  if (source.isEmpty()) source = email.trim();
  if (source.isEmpty()) return {};
  juce::StringArray tokens;
  tokens.addTokens(source, " ._-@", "");
  juce::StringArray kept;
  for (const auto& token : tokens) {
    if (token.trim().isNotEmpty()) kept.add(token);
  }
  // Reached when the source holds nothing but separators: "--" gives "-".
  if (kept.isEmpty()) return firstCharacterUpper(source);
  juce::String initials = firstCharacterUpper(kept[0]);
  if (kept.size() > 1) initials += firstCharacterUpper(kept[1]);
  return initials;
}
