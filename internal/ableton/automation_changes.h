// How the automation of a set changed: every lane that was added, removed or edited becomes one
// "automation" record that names the automated parameter, where it sits, how many points were
// edited and at which bars, with the before and after points the plug-in draws. The positions
// of the edited points also feed the section names of the record. All functions are pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The automation records of one comparison: added, changed, then removed lanes, each group in
// ascending order of lane keys.
std::vector<SemanticChange> semanticAutomationChanges(const Manifest& before, const Manifest& after);

// One record. The lane is the one the record is about (the new lane, the old one for
// "removed"); the other lane is the old lane of a changed lane, else an empty lane.
SemanticChange automationSemanticChange(std::string_view action, const AutomationEnvelope& lane,
                                        const AutomationEnvelope& other);

// Lanes under their keys; lanes without key take no part, and a later lane stands for its key.
// The pointers refer into the given list.
std::map<std::string, const AutomationEnvelope*> automationEnvelopeMap(const std::vector<AutomationEnvelope>& lanes);

// "<track id>:<target id>", else "<track id>:<device id>:<parameter name>", else the lane's id.
std::string automationEnvelopeKey(const AutomationEnvelope& lane);
// Every point's kind, time, value and curves: two lanes are equal when this is equal.
std::string automationEnvelopeSignature(const AutomationEnvelope& lane);
// The point's id, else "<kind>:<time>".
std::string automationEventKey(const AutomationEvent& event);

// A point the user placed in the arrangement: its time is a number of at least 0. Points at
// negative times hold the lane's default value.
bool automationEventIsEditable(const AutomationEvent& event);

// The sorted, compacted positions of the editable points.
std::vector<SemanticPosition> automationEventPositions(const std::vector<AutomationEvent>& events);

// Points added, removed or changed between two versions of a lane (a moved point without id
// counts twice: one removed, one added).
int64_t automationEditedPointCount(const AutomationEnvelope& before, const AutomationEnvelope& after);

// The sentence of a record.
std::string automationText(std::string_view action, const SemanticChange& record, const AutomationTarget& target,
                           const AutomationEnvelope& lane, const AutomationEnvelope& other);

// "Reverb parameter \"Dry/Wet\"", or the quoted label alone without device.
std::string automationTargetName(const AutomationTarget& target);
// The display label of the target's parameter; empty without a parameter name.
std::string automationParameterLabel(const AutomationTarget& target);
// "on audio track \"Bass\"" / "inside Rack > Chain on audio track \"Bass\"".
std::string automationTargetLocation(const AutomationTarget& target);

// The before and after points of a lane for drawing; none when both sides are empty.
std::optional<SemanticAutomation> semanticAutomationPreview(std::string_view action, const AutomationEnvelope& lane,
                                                            const AutomationEnvelope& oldLane);
// The editable points with readable values, sorted by time.
std::vector<SemanticAutomationPoint> semanticAutomationPoints(const std::vector<AutomationEvent>& events);
// The text as a finite number (no trimming), or nothing.
std::optional<double> finiteAutomationNumber(std::string_view text);
// A curve control point "x,y", or nothing.
std::optional<SemanticAutomationCurve> semanticAutomationCurve(std::string_view text);

}  // namespace ableton
