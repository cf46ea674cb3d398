// Writes a per-user file of the plug-in (its preferences, the account picture) readable by the
// user alone, as every per-user file of Pelmo is: a temporary file beside it, made 0600 before
// any byte goes in, then renamed over it. A file already there with a wider mode is replaced by
// the new one, so it ends 0600 as well. A missing folder is made 0700.
#pragma once

#include <juce_core/juce_core.h>

// False when the folder, the temporary file, a write or the rename failed; the old file then
// stays as it was.
bool corvalenWritePrivateFile(const juce::File& file, const juce::String& text);
