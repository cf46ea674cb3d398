/*
 * Stateless helpers that name a remote project, match it with the linked one and tell whether a
 * reply belongs to another project.
 */
#include "plugin/flows/cloud/CloudFlows.h"

#include "plugin/runtime/SameFolder.h"

juce::String corvalenCloudProjectLabel(const CorvalenCloudProject& project) {
  if (project.projectName.isNotEmpty()) return project.projectName;
  if (project.projectSlug.isNotEmpty()) return project.projectSlug;
  return "Remote project";
}

bool corvalenIsLinkedCloudProject(const CorvalenCloudRemote& remote, const CorvalenCloudProject& project) {
  // An id on one side only is a mismatch, even when owner and slug agree: "p1" against an empty id
  // gives false.
  if (remote.projectId.isNotEmpty() || project.projectId.isNotEmpty()) return remote.projectId == project.projectId;
  return remote.ownerUsername == project.ownerUsername && remote.projectSlug == project.projectSlug;
}

bool corvalenCloudResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                            int64_t projectGeneration) {
  const auto folder = projectFolder.trim();
  // A stamped reply must match in both generation and folder; equal strings settle the folder
  // without calling sameFolder.
  if (result.requestGeneration != 0 &&
      (result.requestGeneration != projectGeneration ||
       (result.requestProjectRoot != folder && !pelmo::sameFolder(result.requestProjectRoot, folder)))) {
    return true;
  }
  return result.projectRoot.isNotEmpty() && !pelmo::sameFolder(result.projectRoot, folder);
}
