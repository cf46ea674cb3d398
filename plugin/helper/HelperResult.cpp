/*
 * Ties the helper's state names to enumeration values through two tables, which parseState and
 * stateName search in opposite directions, and builds the label that shows which track a change
 * belongs to.
 */
#include "plugin/helper/HelperResult.h"

#include "plugin/runtime/UserTextIsolation.h"

// parseState turns an unmatched name into the table size, 11 here, so notSet must directly follow
// the last listed state. A new state needs its row, the larger size here and in the header, and a
// value ahead of notSet.
const CorvalenStateName<AccountState> accountStateNames[11] = {
    {AccountState::checking, "checking"},         {AccountState::connected, "connected"},
    {AccountState::connecting, "connecting"},     {AccountState::remembered, "remembered"},
    {AccountState::offline, "offline"},           {AccountState::local_only, "local_only"},
    {AccountState::signed_out, "signed_out"},     {AccountState::signing_out, "signing_out"},
    {AccountState::auth_expired, "auth_expired"}, {AccountState::revoked, "revoked"},
    {AccountState::error, "error"},
};

// Lookups compare entries instead of indexing, but the tests hold every row at the index equal to
// its value.
const CorvalenStateName<CloudState> cloudStateNames[26] = {
    {CloudState::linked, "linked"},
    {CloudState::empty, "empty"},
    {CloudState::first_push, "first_push"},
    {CloudState::remote_has_history, "remote_has_history"},
    {CloudState::synced, "synced"},
    {CloudState::pulled, "pulled"},
    {CloudState::safe, "safe"},
    {CloudState::local_ahead, "local_ahead"},
    {CloudState::remote_newer, "remote_newer"},
    {CloudState::diverged, "diverged"},
    {CloudState::incompatible, "incompatible"},
    {CloudState::uncheckpointed_changes, "uncheckpointed_changes"},
    {CloudState::sync_incomplete, "sync_incomplete"},
    {CloudState::pull_incomplete, "pull_incomplete"},
    {CloudState::sync_cancelled, "sync_cancelled"},
    {CloudState::syncing, "syncing"},
    {CloudState::pulling, "pulling"},
    {CloudState::linked_refresh_failed, "linked_refresh_failed"},
    {CloudState::unlinked, "unlinked"},
    {CloudState::checking, "checking"},
    {CloudState::error, "error"},
    {CloudState::cloud_empty, "cloud_empty"},
    {CloudState::conversion_unavailable, "conversion_unavailable"},
    {CloudState::no_pending_remote, "no_pending_remote"},
    {CloudState::remote_missing, "remote_missing"},
    {CloudState::remote_unavailable, "remote_unavailable"},
};

juce::String CorvalenSemanticChange::trackLabel() const {
  if (trackNumber <= 0) return {};
  auto label = "Track " + juce::String(trackNumber);
  // The two escaped bytes are the middle dot in UTF-8, hence fromUTF8: juce::String's plain char
  // constructor expects ASCII. Track 3 without a name stays "Track 3".
  if (trackName.isNotEmpty()) label << juce::String::fromUTF8(" \xc2\xb7 ") << isolatedUserText(trackName);
  return label;
}
