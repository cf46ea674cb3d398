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

// 1 once the module has listed the system's fonts, which it starts when the host makes an
// instance (plugin/host/FontWarmUp.h); 0 before. A host that opens a window as soon as it made the
// instance, unlike a producer, waits for it to measure a first opening.
extern "C" int pelmoTestHostFontsListed();
inline constexpr const char* pelmoTestHostFontsListedSymbol = "pelmoTestHostFontsListed";
using PelmoTestHostFontsListed = int (*)();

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

// Starts the helper as a window does (the desktop set up and the hooks armed from the module's
// message thread, its health
// poll through the shared lifecycle on the work queue, listening where pelmoTestHostUseHelperAddress
// said) and checks its health until it answers or `timeoutMs` passed; then calls `write` once, on
// the module's message thread, with {"online": whether it answered, "message": the last check's}.
// Returns 1 when the work was posted, else 0.
extern "C" int pelmoTestHostStartHelper(int timeoutMs, PelmoTestHostDumpWriter write, void* context);
inline constexpr const char* pelmoTestHostStartHelperSymbol = "pelmoTestHostStartHelper";
using PelmoTestHostStartHelper = int (*)(int timeoutMs, PelmoTestHostDumpWriter write, void* context);

// Points the module's helper calls and its helper launch at `helperAddress` (a free
// "127.0.0.1:PORT" the host picked) instead of the fixed port, so a check never meets a helper
// that another check or the developer runs. Only loopback addresses are taken. Returns 1 when
// taken, else 0.
extern "C" int pelmoTestHostUseHelperAddress(const char* helperAddress);

inline constexpr const char* pelmoTestHostUseHelperAddressSymbol = "pelmoTestHostUseHelperAddress";
using PelmoTestHostUseHelperAddress = int (*)(const char* helperAddress);

// Asks every helper the module started and that still runs to quit (SIGTERM) and waits until
// they have ended; those still running after the deadline are killed (SIGKILL). Returns how many
// were asked.
extern "C" int pelmoTestHostStopHelpers();
inline constexpr double pelmoTestHostStopHelpersDeadlineMs = 5000;

inline constexpr const char* pelmoTestHostStopHelpersSymbol = "pelmoTestHostStopHelpers";
using PelmoTestHostStopHelpers = int (*)();

// Starts a thread in the module that registers nowhere and sleeps `runMs` before it ends, so an
// unload happens while it still runs the module's code. Returns 1 when it started, else 0.
extern "C" int pelmoTestHostStartStrayThread(int runMs);

inline constexpr const char* pelmoTestHostStartStrayThreadSymbol = "pelmoTestHostStartStrayThread";
using PelmoTestHostStartStrayThread = int (*)(int runMs);

// Builds the editor for `projectFolder` as pelmoTestHostEditorDump does, marks its page ready
// and, once its ticks ran, calls `write` once with a JSON object: without `actions` (null or
// empty) {"state": the web state}; otherwise {"steps": [...]}, one step per JSON line of `actions`
// carried out as a page action in order: {"action", "flash" (the flash line's text), "overlay"
// (the active overlay or null), "state"}, each taken once the requests the action started have
// answered (at most 10 s). Returns 1 when the work was posted, else 0.
extern "C" int pelmoTestHostEditorWeb(const char* projectFolder, const char* helperAddress, int ticks,
                                      const char* actions, PelmoTestHostDumpWriter write, void* context);

inline constexpr const char* pelmoTestHostEditorWebSymbol = "pelmoTestHostEditorWeb";
using PelmoTestHostEditorWeb = int (*)(const char* projectFolder, const char* helperAddress, int ticks,
                                       const char* actions, PelmoTestHostDumpWriter write, void* context);

// Calls `write` once, on the module's message thread, with a JSON object describing the first
// open plug-in window: "found", "webView" (the window holds its web view), "pageReady" (the page
// announced itself), "helperOnline", "clicksReceived" (the page's clicks that reached the window,
// taken or refused), "state" (the web state the page draws, every control keyed by its
// componentID with its bounds in window pixels) and "list" (the rows).
// Returns 1 when the work was posted, else 0.
extern "C" int pelmoTestHostProbeEditor(PelmoTestHostDumpWriter write, void* context);

// Calls `write` once, on the module's message thread, with a JSON object on the first open plug-in
// window's note, cheaper to ask often than the probe: "found", "note" (the text the plug-in holds),
// "due" (a change not yet sent to its page), "unread" (events queued for its page that the page
// has not read yet), "undrawn" (states sent that the page has not said it drew: read is not
// drawn, and a click meanwhile lands on what the page showed before). Returns 1 when posted.
extern "C" int pelmoTestHostEditorNote(PelmoTestHostDumpWriter write, void* context);

inline constexpr const char* pelmoTestHostEditorNoteSymbol = "pelmoTestHostEditorNote";

// Answers the overlay (menu or dialog) the first open plug-in window shows, as its page would:
// `result` with `fieldsJson` (a JSON object of field values, or null), through the page's own
// action. Calls `write` once, on the module's message thread, with {"answered": whether an
// overlay was active, "flash": the flash line's text}. Returns 1 when the work was posted.
extern "C" int pelmoTestHostAnswerOverlay(int result, const char* fieldsJson, PelmoTestHostDumpWriter write,
                                          void* context);

inline constexpr const char* pelmoTestHostAnswerOverlaySymbol = "pelmoTestHostAnswerOverlay";
using PelmoTestHostAnswerOverlay = int (*)(int result, const char* fieldsJson, PelmoTestHostDumpWriter write,
                                           void* context);

// Runs the window's flows for `projectFolder` inside the module against the real helper on
// `helperAddress` (as for the dump): connect, save with a note, edit the set (the files of
// `editSource`, the same project after an edit, are copied over it), see the status rows, open
// the history and a snapshot's details. `write` gets each output line with `finished` 0, then
// once an empty line with `finished` 1 (every step done) or 2 (a step failed or timed out), on
// the module's message thread. Returns 1 when the run was posted, else 0.
using PelmoTestHostFlowsWriter = void (*)(const char* line, int finished, void* context);
extern "C" int pelmoTestHostFlows(const char* projectFolder, const char* editSource, const char* helperAddress,
                                  PelmoTestHostFlowsWriter write, void* context);

inline constexpr const char* pelmoTestHostFlowsSymbol = "pelmoTestHostFlows";
using PelmoTestHostFlows = int (*)(const char* projectFolder, const char* editSource, const char* helperAddress,
                                   PelmoTestHostFlowsWriter write, void* context);

// From now on the first open plug-in window's folder chooser answers every dialog with `folder`
// (an absolute path, or empty for a cancelled dialog) instead of showing one, as a producer
// picking that folder would. Returns 1 when the work was posted, else 0.
extern "C" int pelmoTestHostAnswerFolderChoosers(const char* folder);

inline constexpr const char* pelmoTestHostAnswerFolderChoosersSymbol = "pelmoTestHostAnswerFolderChoosers";
using PelmoTestHostAnswerFolderChoosers = int (*)(const char* folder);

// Carries out `actionJson` (one page action, a JSON object) on the first open plug-in window as
// its page sends it; an action without "flashRevision" gets the revision of the flash the window
// shows, as the page's flash buttons send it. Calls `write` once, on the module's message thread,
// with {"done": whether a window took it, "flash": the flash line's text then}. Returns 1 when
// the work was posted.
extern "C" int pelmoTestHostPageAction(const char* actionJson, PelmoTestHostDumpWriter write, void* context);

inline constexpr const char* pelmoTestHostPageActionSymbol = "pelmoTestHostPageAction";
using PelmoTestHostPageAction = int (*)(const char* actionJson, PelmoTestHostDumpWriter write, void* context);

// Every open plug-in window asks the helper for its ideas again, as a change of the project's idea
// files makes it do (on the module's message thread). Returns 1 when the work was posted.
extern "C" int pelmoTestHostRefreshIdeas();

inline constexpr const char* pelmoTestHostRefreshIdeasSymbol = "pelmoTestHostRefreshIdeas";
using PelmoTestHostRefreshIdeas = int (*)();
