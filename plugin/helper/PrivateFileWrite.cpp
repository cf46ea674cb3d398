/*
 * Writes the text to a temporary sibling; a failed step returns before the rename that replaces
 * the target.
 */
#include "plugin/helper/PrivateFileWrite.h"

#include <sys/stat.h>

#include "internal/base/support_paths.h"

bool corvalenWritePrivateFile(const juce::File& file, const juce::String& text) {
  if (file.getFullPathName().isEmpty()) return false;
  // A non-empty result means failure.
  if (!base::makePerUserFolder(file.getParentDirectory().getFullPathName().toStdString()).empty()) return false;
  juce::TemporaryFile temporary(file);
  {
    // The inner scope closes this stream before the rename.
    juce::FileOutputStream out(temporary.getFile());
    if (!out.openedOk()) return false;
    if (::chmod(temporary.getFile().getFullPathName().toRawUTF8(), 0600) != 0) return false;
    if (!out.writeText(text, false, false, nullptr)) return false;
    // Buffered text may meet a full disk only here, after writeText has succeeded.
    out.flush();
    if (out.getStatus().failed()) return false;
  }
  // The temporary file, when still there, goes with `temporary`.
  return temporary.overwriteTargetFileWithTemporary();
}
