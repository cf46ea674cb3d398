// Unpacking a plug-in bundle from a gzip-compressed tar archive (POSIX ustar, with the pax and GNU
// long-name forms). Only folders and regular files are written, all inside one top folder (the
// bundle); absolute names, "..", links, devices and duplicate files are refused, so an archive
// can never write outside the folder it is unpacked into. Permissions are reduced to 0755 for
// folders and executables and 0644 for other files.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// An archive refused for its content (as opposed to one that cannot be read).
inline constexpr base::ErrorKind kUnsafeArchive{"unsafe archive"};

// Unpacks the archive into dest, an existing empty folder; every entry must lie in bundleName,
// which is written as dest/folderName (a name no host scanning the folder takes for a plug-in).
// Files are flushed to disk before success is returned. On failure dest may hold part of the
// content: the caller removes it.
base::Error unpackBundleArchive(const store::Context& context, const std::string& archivePath, const std::string& dest,
                                std::string_view bundleName, std::string_view folderName);

}  // namespace tamsel
