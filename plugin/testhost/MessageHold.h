// How long one message held the host's loop: its whole time, and the part of it the loop's thread
// waited (neither running nor ready to run: blocked in a read, on a lock, asleep). The wait is what
// the message itself asked for; the rest grows with a slow build or a loaded machine (the
// sanitizers' painting of a whole window takes tens of milliseconds on a busy machine).
#pragma once

struct CorvalenMessageHold {
  double heldMs = 0;
  double waitedMs = 0;
};

// Measures the messages of the thread that makes it (Linux; elsewhere the wait reads 0).
class CorvalenMessageHoldMeter {
 public:
  void begin();
  CorvalenMessageHold end() const;

 private:
  double startMs = 0;
  double runningMs = 0;  // on a CPU or ready for one, from the thread's scheduler statistics
};
