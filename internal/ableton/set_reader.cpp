// The set reader's entry points: the input read and decoded (plain or gzip-compressed XML, by
// the fast scanner or expat) and handed to the element walk (set_walk.h).
#include "internal/ableton/set_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "internal/ableton/project_path.h"
#include "internal/ableton/set_walk.h"
#include "internal/ableton/xml_stream.h"
#include "internal/ableton/xml_stream_scanner.h"
#include "internal/base/gzip.h"
#include "internal/base/unicode.h"

namespace ableton {

// ---- entry points -----------------------------------------------------------------------

namespace {

class WalkHandler : public XmlHandler {
 public:
  explicit WalkHandler(xmlParser& parser) : parser_(parser) {}
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    parser_.start(name, attributes);
  }
  void endElement(std::string_view name) override { parser_.end(name); }
  void characters(std::string_view text) override { parser_.chars(text); }
  std::string_view failure() const override { return parser_.failure(); }

 private:
  xmlParser& parser_;
};

class BytesSource : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, bytes_.size());
    if (n > 0) std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

base::Error tooLargeError() {
  return base::Error::New("set is larger than " + std::to_string(kMaxSetXmlBytes >> 20) + " MB of XML",
                          &base::kGzipTooLarge);
}

// The decompressed XML, bounded: a small compressed file must not make the reader work through
// more XML than any real set holds.
class GzipSource : public ByteSource {
 public:
  explicit GzipSource(std::string_view bytes) : reader_(base::bytesSource(bytes), kMaxSetXmlBytes) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    base::Result<size_t> got = reader_.read(buffer, capacity);
    if (!got.ok() && got.error().is(base::kGzipTooLarge)) return tooLargeError();
    return got;
  }

 private:
  base::GzipReader reader_;
};

// Why the bytes do not start a gzip stream, or success when they do: the header's fixed part
// (ten bytes: the magic number, the deflate method, flags, time and system) must be there.
base::Error gzipHeaderError(std::string_view bytes) {
  if (bytes.empty()) return base::Error::New("EOF", &base::kGzipTruncated);
  static constexpr unsigned char kStart[] = {0x1f, 0x8b, 8};
  for (size_t i = 0; i < std::size(kStart) && i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != kStart[i]) {
      return base::Error::New("gzip: invalid header", &base::kGzipCorrupt);
    }
  }
  // The start of a gzip header that breaks off.
  if (bytes.size() < 10) return base::Error::New("unexpected EOF", &base::kGzipTruncated);
  return {};
}

// The XML of the set: from the gzip stream, or the bytes themselves when they are plain XML.
base::Result<std::unique_ptr<ByteSource>> openSetBytes(std::string_view bytes) {
  base::Error headerError = gzipHeaderError(bytes);
  if (!headerError) return std::unique_ptr<ByteSource>(std::make_unique<GzipSource>(bytes));
  // Plain XML, possibly after blank lines. A byte order mark is not XML here.
  std::string_view trimmed = base::trimSpace(bytes);
  if (trimmed.empty() || trimmed.front() != '<') {
    base::Error err = base::Error::WithPrefix("read Ableton XML: ", headerError);
    // A gzip header that breaks off is a damaged set; anything else is no set at all.
    if (!bytes.empty() && headerError.is(base::kGzipTruncated)) return err;
    return base::Error::Wrap(err.message(), err, &kNotAbletonSet);
  }
  if (trimmed.size() > kMaxSetXmlBytes) return base::Error::WithPrefix("read Ableton XML: ", tooLargeError());
  return std::unique_ptr<ByteSource>(std::make_unique<BytesSource>(trimmed));
}

// One reading of the set's XML into a new parser.
base::Result<Manifest> readSetXml(std::string_view bytes, const std::string& folder, bool readMasterTrack,
                                  XmlReaderChoice reader, bool& rereadWithoutMasterTrack) {
  if (reader == XmlReaderChoice::Fast) {
    base::Result<std::unique_ptr<ByteSource>> opened = openSetBytes(bytes);
    if (!opened.ok()) return opened.error();
    xmlParser parser(folder, readMasterTrack);
    WalkHandler handler(parser);
    base::Result<bool> scanned = scanXml(**opened, handler);
    if (!scanned.ok()) return base::Error::WithPrefix("parse XML: ", scanned.error());
    if (*scanned) {
      rereadWithoutMasterTrack = parser.mustRereadWithoutMasterTrack();
      return parser.finish();
    }
    // Declined: expat reads the rare form, or says what is wrong, from the start.
  }
  base::Result<std::unique_ptr<ByteSource>> opened = openSetBytes(bytes);
  if (!opened.ok()) return opened.error();
  xmlParser parser(folder, readMasterTrack);
  WalkHandler handler(parser);
  if (base::Error err = readXml(**opened, handler); err) return base::Error::WithPrefix("parse XML: ", err);
  rereadWithoutMasterTrack = parser.mustRereadWithoutMasterTrack();
  return parser.finish();
}

base::Result<Manifest> parseBytes(std::string_view bytes, const std::filesystem::path& projectFolder,
                                  XmlReaderChoice reader) {
  const std::string folder = absoluteProjectFolder(projectFolder.string());
  bool reread = false;
  base::Result<Manifest> manifest = readSetXml(bytes, folder, true, reader, reread);
  if (!manifest.ok() || !reread) return manifest;
  // Both names of the main track in one set (never saved by the DAW itself): the current one
  // alone counts, exactly as if the older one were not a track at all.
  return readSetXml(bytes, folder, false, reader, reread);
}

// Reads the whole file; the file system's error names the file.
base::Result<std::string> readWholeFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", file.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A file larger than the most XML a set may hold is no set this reader reads, compressed or
  // not: refuse it before reading it into memory.
  struct stat status {};
  if (::fstat(fd, &status) != 0) return base::Error::FromErrno(errno, "stat", file.string());
  if (static_cast<uint64_t>(status.st_size) > kMaxSetXmlBytes) {
    return base::Error::WithPrefix("read Ableton XML: ", tooLargeError());
  }
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  size_t used = 0;
  char more[64 * 1024];
  for (;;) {
    // Into the bytes while the file is as large as it was; past that (it grew), in pieces.
    const bool growing = used == bytes.size();
    const ssize_t n = growing ? ::read(fd, more, sizeof more) : ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "read", file.string());
    }
    if (n == 0) {
      bytes.resize(used);
      return bytes;
    }
    if (growing) {
      if (used + static_cast<size_t>(n) > kMaxSetXmlBytes) {
        return base::Error::WithPrefix("read Ableton XML: ", tooLargeError());
      }
      bytes.append(more, static_cast<size_t>(n));
    }
    used += static_cast<size_t>(n);
  }
}

}  // namespace

base::Result<Manifest> ParseBytes(std::string_view bytes, const std::filesystem::path& projectFolder) {
  return ParseBytesWith(bytes, projectFolder, XmlReaderChoice::Fast);
}

base::Result<Manifest> ParseBytesWith(std::string_view bytes, const std::filesystem::path& projectFolder,
                                      XmlReaderChoice reader) {
  // Callers get an error value, never an exception (a set too large for the memory left, say).
  try {
    return parseBytes(bytes, projectFolder, reader);
  } catch (const std::bad_alloc&) {
    return base::Error::New("parse XML: out of memory");
  } catch (const std::exception& e) {
    return base::Error::New(std::string("parse XML: ") + e.what());
  }
}

base::Result<Manifest> ParseFile(const std::filesystem::path& file, const std::filesystem::path& projectFolder) {
  base::Result<std::string> bytes = [&]() -> base::Result<std::string> {
    try {
      return readWholeFile(file);
    } catch (const std::bad_alloc&) {
      return base::Error::New("read " + file.string() + ": out of memory");
    }
  }();
  if (!bytes.ok()) return bytes.error();
  return ParseBytes(*bytes, projectFolder);
}

}  // namespace ableton
