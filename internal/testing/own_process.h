// A test whose case changes state that lives for the whole process (the host's "terminating"
// announcement, a shared object bound to its first caller) runs in a fresh start of this test
// program, so the program passes run whole, in any order, and every case sees the state new.
//
//   TEST(Suite, Case) {
//     if (!testing_support::runsInOwnProcess()) return;
//     ...the case, as it would run alone...
//   }
//
// In the test program itself the call starts `/proc/self/exe --gtest_filter=Suite.Case`, waits
// for it, fails the case with the child's output when the child failed, and returns false. In
// that child it returns true.
#pragma once

namespace testing_support {

bool runsInOwnProcess();

}  // namespace testing_support
