// JUCE's first use of a font on Linux lists every font file of the system, opening each one with
// FreeType: a third of a second or more on the host's thread, inside the first window's opening
// in a process. The list is made on a thread of its own as soon as the host makes an instance,
// and a window waits for it to end before it uses a font: JUCE builds that list (a singleton of
// its font code) without a lock, so nothing else may touch it while it is made. Once made, it
// serves every later window of the process.
#pragma once

// Starts the list on its thread, unless it was started since JUCE last freed its objects (as it
// does when the host releases the module). Called when the host makes an instance (never by the
// tests' own instances, whose windows use fonts on the test's thread).
void corvalenStartFontWarmUp();

// Whether the list was started and is made (any thread).
bool corvalenFontWarmUpEnded();

// Waits until the list is made, when it was started and has not ended. Every window calls it
// before it uses a font, and every instance as it is destroyed (JUCE deletes the list when the
// host releases the module, which a scanning host does at once). Safe to repeat.
void corvalenAwaitFontWarmUp();
