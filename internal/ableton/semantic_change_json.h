// JSON form of the semantic change records, a file format (semantic_change.h says why and how).
// Readers accept what the writers produce; keys match exactly, else without regard to case;
// missing or null keys keep the defaults.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"

namespace ableton {

void writeJSON(base::json::Writer& w, const SemanticPosition& v);
void writeJSON(base::json::Writer& w, const SemanticMidiNote& v);
void writeJSON(base::json::Writer& w, const SemanticMidiChange& v);
void writeJSON(base::json::Writer& w, const SemanticAutomationCurve& v);
void writeJSON(base::json::Writer& w, const SemanticAutomationPoint& v);
void writeJSON(base::json::Writer& w, const SemanticAutomation& v);
void writeJSON(base::json::Writer& w, const SemanticChange& v);

// The value type is base::json::Value (internal/base/json_reader.h).
base::Error readJSON(const nlohmann::ordered_json& v, SemanticPosition& out);
base::Error readJSON(base::json::StreamReader& s, SemanticPosition& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticMidiNote& out);
base::Error readJSON(base::json::StreamReader& s, SemanticMidiNote& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticMidiChange& out);
base::Error readJSON(base::json::StreamReader& s, SemanticMidiChange& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticAutomationCurve& out);
base::Error readJSON(base::json::StreamReader& s, SemanticAutomationCurve& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticAutomationPoint& out);
base::Error readJSON(base::json::StreamReader& s, SemanticAutomationPoint& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticAutomation& out);
base::Error readJSON(base::json::StreamReader& s, SemanticAutomation& out);
base::Error readJSON(const nlohmann::ordered_json& v, SemanticChange& out);
base::Error readJSON(base::json::StreamReader& s, SemanticChange& out);

}  // namespace ableton
