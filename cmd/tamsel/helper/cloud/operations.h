// The helper's cloud routes, with the registry of running transfers and the status cache that
// state-changing requests invalidate: the headers of the rooms that define them, gathered for the
// route table.
#pragma once

#include "cmd/tamsel/helper/cloud/cancel.h"
#include "cmd/tamsel/helper/cloud/pull/open.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
