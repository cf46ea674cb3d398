// Settings a test gives a helper it starts as a separate process, read from the environment once
// at the start of `tamsel helper`. Only builds whose tests run the helper that way read them (the
// CMake condition that also gives the plug-in its test host's entry points); a release build
// ignores them, so nothing outside the machine's own tests can steer a shipped helper with them.
//
//   PELMO_TEST_CA_FILE             https to loopback hosts trusts this CA, and only it (the fake
//                                  web service's certificate authority); other hosts are unchanged
//   PELMO_TEST_RELEASE_PUBLIC_KEY  base64 of the Ed25519 key release packages are checked with
//   PELMO_TEST_OPENER_LOG          pages and documents are not opened but written to this file,
//                                  one "url <address>" or "document <path>" line each
//   PELMO_TEST_KILL_POINT          the helper kills itself with SIGKILL when it reaches this named
//                                  fault point (of a restore, of a pull's folder rewrite or of an
//                                  update's install: "install:swapped" ...)
//   PELMO_TEST_KEYCHAIN=memory     secrets are kept in the helper's memory, not the system's store
#pragma once

namespace tamsel {

// Applies the settings that are present (none in a build without them). The objects live until
// the process ends.
void applyHelperTestSettings();

}  // namespace tamsel
