// Runs code where permission bits bind, as they do for a producer: tests run as root, whom they
// would not stop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Runs body in a child process that permission bits bind and returns the lines it produced;
// nothing when body answers "skip". As root the child drops the capabilities that let root read
// and search anything; as the files' owner it may still change their permissions. Everything
// that touches the store must run in the child, and the case must run in a process of its own
// (own_process.h), so that no thread an earlier case started (a folder watcher) holds a lock
// across the fork.
std::optional<std::vector<std::string>> runBoundByPermissions(const std::function<std::string()>& body);

}  // namespace testing_support
