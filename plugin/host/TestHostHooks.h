// The one entry point of the plug-in binary that only the project's test host uses: it starts
// helper work inside a loaded module the way a window does, so the host can unload the module
// while a request runs. Nothing in the plug-in calls it.
#pragma once

// Queues one GET of `url` on the module's own work queue (Lane::actions), from the module's
// message thread; after the reply, or after the request was aborted, the job sleeps
// `ignoreStopMs` without looking at its stop signal (a job that outlives a shutdown's budget).
// Only http://127.0.0.1 URLs are accepted. Returns 1 when the work was posted, else 0.
extern "C" int pelmoTestHostStartRequest(const char* url, int ignoreStopMs);

inline constexpr const char* pelmoTestHostStartRequestSymbol = "pelmoTestHostStartRequest";
using PelmoTestHostStartRequest = int (*)(const char* url, int ignoreStopMs);
