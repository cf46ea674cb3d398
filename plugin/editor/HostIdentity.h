// Who the host process is, as the DAW restart script checks it before it asks the host to quit.
// One function per platform: the Linux side reads /proc, the macOS side asks AppKit for the
// running application.
#pragma once

#include <optional>

#include "plugin/editor/EditorServices.h"

// None when this host cannot be restarted automatically (no application bundle on macOS, an
// unreadable executable or start time on Linux).
std::optional<CorvalenHostIdentity> corvalenThisHostIdentity();
