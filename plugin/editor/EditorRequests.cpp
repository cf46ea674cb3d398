/*
 * Compares a result's stamp with the window's current project: equal trimmed folders skip
 * sameFolder, and a folder mismatch returns before generations are compared.
 */
#include "plugin/editor/EditorRequests.h"

bool corvalenResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                       int64_t projectGeneration) {
  const auto current = projectFolder.trim();
  const auto requested = result.requestProjectRoot.trim();
  if (requested != current && !sameFolder(result.requestProjectRoot, current)) return true;
  return result.requestGeneration != projectGeneration;
}
