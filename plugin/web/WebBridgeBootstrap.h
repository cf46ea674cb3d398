// The page's half of the bridge: the script that defines window.__JUCE__ (backend with
// addEventListener, removeEventListener and emitEvent; initialisationData with every value as an
// array) on top of the loopback server's two routes, and its placement in a served page.
#pragma once

#include <cstdint>
#include <string>

namespace pelmo {

// The script for a page served under `pathPrefix` ("/<token>/"), whose long-poll starts after
// event `firstEvent`; `initialisationJson` is the JSON object of the initialisation data.
std::string webBridgeBootstrapScript(const std::string& pathPrefix, std::uint64_t firstEvent,
                                     const std::string& initialisationJson);

// The page with `script` at the start of its first inline script, so that the page keeps exactly
// one script and its content security policy holds; a page without one gets a script of its own.
std::string withWebBridgeBootstrap(const std::string& page, const std::string& script);

// The page with `source` (the bridge's own routes, "http://127.0.0.1:<port>/<token>/__juce/")
// allowed for connections by its content security policy: the bootstrap talks to the plug-in with
// fetch, which a policy without connections ("connect-src 'none'") would block. Only that prefix
// is opened; a page without a policy, or whose policy limits no connection, is returned as it is.
std::string withWebBridgeConnectSource(const std::string& page, const std::string& source);

}  // namespace pelmo
