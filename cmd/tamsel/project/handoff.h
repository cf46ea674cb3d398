// The open-project handoff file "ableton-open-handoff.json" in the per-user support folder: a
// short-lived note (600 s) of the folder the user is leaving and the folder being opened, read
// by the detection route, the ideas route and the plug-in. It is replaced whole through a
// temporary file and a rename, so a reader never sees half of it; a reader removes it when it is
// stale: too old, or whole but undecodable or without a target. A failed read removes nothing.
#pragma once

#include <chrono>
#include <string>

#include "cmd/tamsel/project/detection.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

struct abletonProjectHandoff;
void writeJSON(base::json::Writer& w, const abletonProjectHandoff& v);
base::Error readJSON(const base::json::Value& v, abletonProjectHandoff& out);

struct abletonProjectHandoff {
  std::string currentProjectRoot;
  std::string targetProjectRoot;
  std::string targetSetPath;
  std::string idea;
  std::string createdAt;  // RFC 3339 with nanoseconds, UTC
  // The plug-in instance that asked for the open (empty from older plug-ins and the cloud pull):
  // its own window, reopened, passes over the handoff, which is for the instance in the set opened.
  std::string pluginInstance;
  // Set by an open-project request (RFC 3339): nothing confirms that the DAW opened the set, so
  // the handoff ends then unless a window took it; empty for a pull's handoff (600 s).
  std::string confirmBy;
};

// How long an open-project request's handoff waits for the window of the set being opened.
inline constexpr std::chrono::seconds kUnconfirmedHandoffLifetime{15};

std::string defaultAbletonProjectHandoffPath();

base::Error writeAbletonProjectHandoff(const abletonProjectHandoff& handoff);
// False when there is no usable handoff (missing, unreadable, undecodable, no target); an
// undecodable one or one without a target is removed.
bool readAbletonProjectHandoff(abletonProjectHandoff& out);
base::Error clearAbletonProjectHandoff();
// Removes the handoff when it is still the one written (a later request may have replaced it):
// for an open that could not start, so the folder the user stays in does not show another
// folder's ideas for ten minutes.
void withdrawAbletonProjectHandoff(const abletonProjectHandoff& written);
// Withdraws the handoff at its "confirmBy" (on a task of its own, whatever becomes of the window
// or the plug-in that asked), unless it was taken or replaced by then.
void withdrawAbletonProjectHandoffAtDeadline(const abletonProjectHandoff& written);
// Expired 600 s after "createdAt", or once its "confirmBy" has passed.
bool handoffExpired(const abletonProjectHandoff& handoff, base::TimePoint now);

// The handoff branch of the detection route: the target folder while the handoff is fresh.
bool detectAbletonProjectHandoff(detectedProject& out);
// The folder whose ideas to list: the handoff's target while a fresh handoff names root as the
// folder being left or as the target; otherwise root made absolute.
std::string resolveProjectRootForIdeas(const std::string& root);
bool sameFilesystemPath(const std::string& a, const std::string& b);
bool isSupportedOpenProjectDocument(const std::string& path);

}  // namespace tamsel
