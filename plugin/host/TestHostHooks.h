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

// Builds the editor for `projectFolder` inside the module, against the real helper started the
// way the plug-in starts it but listening on `helperAddress` (a free "127.0.0.1:PORT" the host
// picked), lets its timer run `ticks` ticks once the helper answers (counting from 30 s on when
// it never does) and the last tick's requests answer, then calls
// `write` once, on the module's message thread, with a JSON object: the
// editor's dump ("editor"), its construction time in ms and the resident memory it added in KiB.
// The helper is stopped afterwards. Returns 1 when the work was posted, else 0.
using PelmoTestHostDumpWriter = void (*)(const char* json, void* context);
extern "C" int pelmoTestHostEditorDump(const char* projectFolder, const char* helperAddress, int ticks,
                                       PelmoTestHostDumpWriter write, void* context);

inline constexpr const char* pelmoTestHostEditorDumpSymbol = "pelmoTestHostEditorDump";
using PelmoTestHostEditorDump = int (*)(const char* projectFolder, const char* helperAddress, int ticks,
                                        PelmoTestHostDumpWriter write, void* context);

// Points the module's helper calls and its helper launch at `helperAddress` (a free
// "127.0.0.1:PORT" the host picked) instead of the fixed port, so a check never meets a helper
// that another check or the developer runs. Only loopback addresses are taken. Returns 1 when
// taken, else 0.
extern "C" int pelmoTestHostUseHelperAddress(const char* helperAddress);

inline constexpr const char* pelmoTestHostUseHelperAddressSymbol = "pelmoTestHostUseHelperAddress";
using PelmoTestHostUseHelperAddress = int (*)(const char* helperAddress);

// Asks every helper the module started and that still runs to quit (SIGTERM), without waiting.
// Returns how many were asked.
extern "C" int pelmoTestHostStopHelpers();

inline constexpr const char* pelmoTestHostStopHelpersSymbol = "pelmoTestHostStopHelpers";
using PelmoTestHostStopHelpers = int (*)();

// Starts a thread in the module that registers nowhere and sleeps `runMs` before it ends, so an
// unload happens while it still runs the module's code. Returns 1 when it started, else 0.
extern "C" int pelmoTestHostStartStrayThread(int runMs);

inline constexpr const char* pelmoTestHostStartStrayThreadSymbol = "pelmoTestHostStartStrayThread";
using PelmoTestHostStartStrayThread = int (*)(int runMs);
