// Reading an Ableton Live set (".als": gzip-compressed XML, or plain XML) into the set model.
//
// The set is read in one streaming pass: the XML is never held as a document tree and a
// compressed set is never decompressed as a whole. The reader is a pure function of its input
// and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "internal/ableton/model.h"
#include "internal/base/error.h"

namespace ableton {

// The most XML a set may hold, decompressed: far above any real set, and the bound on what a
// small compressed file can make a reader of sets decompress.
inline constexpr uint64_t kMaxSetXmlBytes = uint64_t{1} << 30;

// Reads the whole file and parses it like ParseBytes. A failure to read the file is returned
// as the file system's error; a file larger than kMaxSetXmlBytes is refused unread.
base::Result<Manifest> ParseFile(const std::filesystem::path& file, const std::filesystem::path& projectFolder = {});

// Bytes that are neither gzip nor XML, or no bytes at all: no Ableton Live set.
inline constexpr base::ErrorKind kNotAbletonSet{"not an Ableton Live set"};

// Parses the bytes of a set. The project folder places the set's file references ("projectPath");
// empty means none. Fails with "read Ableton XML: ..." (kind kNotAbletonSet) for bytes that are
// neither gzip nor XML and "parse XML: ..." for malformed XML, a damaged compressed stream, more
// than kMaxSetXmlBytes of XML, or racks nested too deeply to read.
base::Result<Manifest> ParseBytes(std::string_view bytes, const std::filesystem::path& projectFolder = {});

// Which XML reader reads a set: the fast scanner, with expat for what it declines, or expat
// alone (the reference the scanner is tested against).
enum class XmlReaderChoice { Fast, Expat };

// ParseBytes with the XML reader chosen.
base::Result<Manifest> ParseBytesWith(std::string_view bytes, const std::filesystem::path& projectFolder,
                                      XmlReaderChoice reader);

}  // namespace ableton
