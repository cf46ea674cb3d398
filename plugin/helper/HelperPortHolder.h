// Which program listens on the helper's port, as far as this system lets a user see: on Linux
// the socket table names the listening socket's owner for every user, and the owner's own
// processes reveal which of them holds it. Used only to tell the user what took the port when a
// program there cannot prove that it is our helper. Worker threads only (it reads /proc).
#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

struct CorvalenPortHolder {
  bool found = false;    // a socket listens on the port and its owner is known
  uid_t uid = 0;         // the socket's owner
  pid_t pid = 0;         // 0 when the process cannot be seen (another user's)
  juce::String program;  // the process's short name, when the process is seen
};

CorvalenPortHolder corvalenFindPortHolder(int port);

// The first sentence of every message about a program on the helper's port that did not prove
// it is our helper; the window tells such a message from other health failures by it.
inline constexpr const char* corvalenUnverifiedHelperText = "Pelmo helper could not be verified.";

// The sentence for a program on the helper's port that answered without proving that it holds
// this run's token: what holds the port (when known) and what to do about it.
juce::String corvalenUnverifiedHelperMessage(const CorvalenPortHolder& holder, int port);

// Whether a program listens on the loopback port: a connection there is not refused. One that
// connects but never answers, or whose queue is full, still holds the port: no other program
// could listen there.
bool corvalenPortHeld(int port);
