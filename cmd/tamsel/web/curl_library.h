#pragma once

#include <string>

namespace tamsel {

// Why libcurl could not be loaded, or empty once it is. On Linux the program loads libcurl on its
// first network call rather than at start: its dependency tree (TLS, Kerberos, LDAP, SSH) costs
// about 25 CPU-ms of every start, more than reading a small set, and most commands never use it.
std::string curlLibraryError();

// The message for a curl handle that came back null: `what`, and why libcurl is missing if it is.
std::string curlFailure(const std::string& what);

}  // namespace tamsel
