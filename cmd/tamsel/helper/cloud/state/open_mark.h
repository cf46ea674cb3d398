// The mark of a cloud open under way, which both the open (pull/open.h) and every settling of a
// folder before it is read or saved (pull/pull.h) look at. It is written into the new folder's
// store right after the open made the folder, and removed when the open keeps the folder. The
// open holds a lock on it until it ends, and its process's end releases the lock however it ends:
// a folder whose mark can be locked is one an open made and never finished. The mark names the
// folder it was made in (device and inode): a copy of such a folder, or another folder moved to
// its path, is never taken for it.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tamsel {

std::string openMarkerPath(const std::string& folder);

// The folders this helper's opens are writing, each with its mark's locked descriptor. openingMu
// guards them, and also serialises the making of folders with the removal of abandoned ones.
extern std::mutex openingMu;
std::map<std::string, int>& openingFolders();

// The mark, opened without following a link and locked without waiting; -1 when it is missing,
// not a file, or locked by a running open.
int lockOpenMarker(const std::string& folder);

// Removes the mark of an open under way from a folder no open writes any more and that is not
// where a killed open made it (a killed open's folder moved away, or a copy of it): such a
// folder is the producer's to keep, and the mark would stay in it for good.
void dropStrayCloudOpenMark(const std::string& projectRoot);

}  // namespace tamsel
