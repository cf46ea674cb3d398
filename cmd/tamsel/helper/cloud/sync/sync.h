// POST /cloud/sync: uploads the checkpoints of a linked project folder to its cloud project. It
// finds what the cloud lacks, lets the service plan the uploads page by page, uploads and
// commits them batch by batch, publishes the checkpoint metadata, completes the upload session
// and records the result in the store folder. It runs as the folder's one registered upload
// under a context of the helper's own, so it goes on when the plug-in stops waiting; only a
// cancel stops it early. The journal it keeps is what cloud status shows, and what the next sync
// resumes from after a failure or a crash: the same upload session, and multipart uploads from
// the parts already stored.
#pragma once

#include <string>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

void handleCloudSync(HelperRequest& request, HelperReply& reply);
cloudOperationOutcome syncCloudProject(const store::Context& ctx, const std::string& root);

}  // namespace tamsel
