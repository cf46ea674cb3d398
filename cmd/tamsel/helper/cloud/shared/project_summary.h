// A linked folder's cloud project as a summary, and the project's web page, for every reply that
// names the project.
#pragma once

#include <string>

#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"

namespace tamsel {

// The summary the folder's link records, for when the service sent none.
store::CloudProjectSummary summaryFromLink(const store::CloudRemote& remote);
// The summary's web page: its own when usable, else the address built from owner and slug.
std::string cloudSummaryURL(const store::CloudProjectSummary& summary);
// The project's own page when it has one, else the app's address of owner and slug; empty
// without either.
std::string cloudProjectPage(const store::CloudProjectSummary& project);

}  // namespace tamsel
