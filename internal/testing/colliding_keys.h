// JSON objects of many short keys, for tests that bound a reader's work by counting it: ordinary
// keys, or keys chosen as a hostile peer chooses them against an unseeded hash table, so that the
// standard library's string hash of every one has its low 20 bits under 2^12 (found in a fraction
// of a second, like the attack's own).
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// {"k0":0,"k1":0,...}: `count` distinct keys of at most five letters or digits; about ten bytes a
// key, so 80,000 keys fit a request body.
std::string jsonObjectOfKeys(size_t count, bool colliding);

}  // namespace testing_support
