// The plug-in's saved state inside Ableton sets. The plug-in remembers its project folder; the
// DAW keeps that state in the set as hexadecimal text inside a ProcessorState element. When a
// project's files land in another folder (a new idea folder, a restore, a checkout), the sets
// there still name the old folder: these functions rewrite the state so it names the new one and
// leave every other byte of the set as it was. The set's XML is searched, never parsed.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace store {

// Rewrites the plug-in state in every set (".als", any letter case) of the folder tree so that it
// names the folder. Folders the scanner ignores (the store, the library) are not entered, links
// to folders are not followed, and a set reached through a link is rewritten at its target only
// when that target lies inside the folder. A failing set does not stop the walk: the last
// failure is returned once every other folder has been walked.
base::Error UpdatePelmoPluginStateProjectFolder(const std::string& folder);

// One set; true when its file was rewritten. A set that is not gzip-compressed is left alone.
base::Result<bool> updatePelmoPluginStateInSet(const std::string& setPath, const std::string& folder);

struct RewrittenBytes {
  std::string bytes;
  bool changed = false;
};
// Every ProcessorState block of a set's XML.
base::Result<RewrittenBytes> updatePelmoProcessorStates(std::string_view xml, const std::string& folder);
// One block's hexadecimal content; content that is not hexadecimal is no state of ours.
base::Result<RewrittenBytes> updatedProcessorStateContent(std::string_view content, const std::string& folder);
// One decoded state blob: binary XML ("VC2!", length, XML, zero byte) or plain XML text.
base::Result<RewrittenBytes> updatedPelmoStateBytes(std::string_view blob, const std::string& folder);

// The element's schemaVersion is a decimal integer not above 1, or absent (version 1).
bool pelmoStateSchemaSupported(std::string_view element);
// The new blob as upper-case hex lines of 96 characters, indented like the old content.
std::string formatProcessorStateHex(std::string_view oldContent, std::string_view blob);
// "&", the double quote, the apostrophe, "<" and ">" as XML entities.
std::string escapeXMLAttribute(std::string_view text);

}  // namespace store
