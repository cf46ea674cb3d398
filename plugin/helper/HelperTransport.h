// Every conversation of the plug-in with the helper goes through `fetchJSON`: one HTTP/1.1
// request to the helper API on the loopback address, the reply parsed as JSON with its status.
// It adds the per-run helper token (read afresh each time, so a restarted helper's token is used
// at once, once that helper proved it holds it), cancels a request whose pool job is asked to stop, and raises the process-wide read
// revision around every state-changing request. It never throws and never retries; it runs on
// worker threads only, never on the message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr const char* corvalenHelperURLChars = "http://127.0.0.1:47831";
inline constexpr const char* corvalenHelperTokenHeader = "X-Pelmo-Helper-Token";

// The base URL requests are built from: corvalenHelperURLChars unless a test moved it.
juce::String corvalenHelperBaseURL();
// The helper token file in the per-user support folder (the helper writes it at start):
// "helper-token", or "helper-token-<host>-<port>" while a test has moved the base URL.
juce::File corvalenHelperTokenFile();

// `method` is "GET" or "POST"; a POST body travels as the URL's POST data. Returns the parsed
// reply (void when nothing usable arrived or the body is not JSON); `httpStatus` is the reply's
// status, 0 when none was received or it was discarded. `accountRead` selects the bounded read.
// `responseHeaders`, when given, receives the reply's headers (names compared ignoring case;
// empty when nothing usable arrived); the bounded read does not report them.
juce::var fetchJSON(const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                    int timeoutMs, int& httpStatus, bool accountRead,
                    juce::StringPairArray* responseHeaders = nullptr);

// A bounded read: at most `maxBytes` of body (one more byte fails the read), its own deadline,
// redirects followed up to `maxRedirects` but never for a helper URL. Empty on any failure.
// `responseHeaders`, when given, receives the reply's headers as fetchJSON gives them, so a
// caller that must check every hop can follow redirects itself with `maxRedirects` 0.
juce::MemoryBlock corvalenReadAccountResponse(const juce::URL& url, const juce::String& method,
                                              const juce::String& extraHeaders, int timeoutMs,
                                              std::size_t maxBytes, int maxRedirects, int& httpStatus,
                                              juce::StringPairArray* responseHeaders = nullptr);

// The token in `tokenFile` when it holds exactly 64 lower-case hexadecimal characters (trimmed);
// empty otherwise.
juce::String corvalenReadHelperToken(const juce::File& tokenFile);

// Records the token the helper at `baseURL` proved it holds (its health check's answer), or
// forgets any with an empty token. The typed client records it; the transport hands the token
// only to the address that proved it, so a program that took the port after the helper ended
// never receives it.
void corvalenRecordHelperProof(const juce::String& baseURL, const juce::String& token);

// The header block to send: `headers` plus the token line when `url` is the helper's (but not
// its health check, which needs no token), the token file holds exactly 64 lower-case
// hexadecimal characters (trimmed), and the helper at the base address proved that token
// (corvalenRecordHelperProof) since the address last moved.
juce::String corvalenHelperRequestHeaders(const juce::URL& url, juce::String headers,
                                          const juce::File& tokenFile);

bool corvalenIsHelperURL(const juce::URL& url);

// Raised by every state-changing helper request, once before it is sent and once after its
// reply is handled; cached poll results are valid only while it is unchanged. Never destroyed.
std::atomic<uint64_t>& corvalenHelperReadRevision();

// Raised whenever a test moves the base URL: what was learnt about the helper at the old address
// (its proof, or its failure to give one) no longer applies.
uint64_t corvalenHelperAddressEpoch();

namespace corvalenTesting {
// Points the transport at a helper on another loopback address ("http://127.0.0.1:PORT"), so
// tests never depend on the helper's fixed port being free. Empty restores the default.
void setHelperBaseURL(const juce::String& baseURL);
// How often the requests' watchdogs woke up to check while their request ran, in all.
int requestWatchdogWakeUps();
}  // namespace corvalenTesting
