// gzip (RFC 1952) for Ableton sets and stored objects. Sets arrive from outside and may be
// truncated or damaged: every failure is an error value, and decompression is bounded so a
// small hostile file cannot exhaust memory. Compression is deterministic (fixed header
// fields), so the same bytes give the same file, and the same identifier, on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

// Data that is not gzip, or damaged gzip (bad header, CRC or length mismatch, bad deflate data).
inline constexpr ErrorKind kGzipCorrupt{"corrupt gzip data"};
// The stream ended inside a member.
inline constexpr ErrorKind kGzipTruncated{"truncated gzip data"};
// The decompressed data grew past the caller's limit.
inline constexpr ErrorKind kGzipTooLarge{"gzip data too large"};

// True when bytes start with the gzip magic number (1f 8b).
bool isGzip(std::string_view bytes);

// Default bound of gunzip: far above any real set, far below the machine's memory.
inline constexpr uint64_t kDefaultGunzipLimit = uint64_t{1} << 31;

// Decompresses a whole gzip stream; several concatenated members read as one stream (as gzip
// does). Bytes after the last member that are not another member are an error.
Result<std::string> gunzip(std::string_view data, uint64_t limit = kDefaultGunzipLimit);

// Pulls decompressed bytes in chunks, for parsing a set in one streaming pass. The source is
// asked for more compressed bytes as needed; it returns the number of bytes it put into the
// buffer, 0 at the end of its data, or an error (which read() then returns unchanged).
class GzipReader {
 public:
  using Source = std::function<Result<size_t>(char* buffer, size_t capacity)>;

  // limit: the most decompressed bytes read() will deliver before failing; 0 = no limit.
  explicit GzipReader(Source source, uint64_t limit = 0);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;

  // Reads up to capacity decompressed bytes into buffer; 0 only at the end of the stream.
  // After an error every further call returns the same error.
  Result<size_t> read(char* buffer, size_t capacity);

  // The total of decompressed bytes delivered so far.
  uint64_t produced() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A source over bytes in memory (which must outlive the reader).
GzipReader::Source bytesSource(std::string_view bytes);
// A source over an open file descriptor, read from its current offset; the caller keeps and
// closes the descriptor. path names the file in errors.
GzipReader::Source fdSource(int fd, std::string path);

struct GzipOptions {
  // zlib's levels 0 to 9, or -1 for the default (6).
  int level = -1;
  // Header fields, fixed so the output does not depend on the time or the machine.
  uint32_t modificationTime = 0;
  uint8_t operatingSystem = 255;  // unknown
};

// Compresses data as one gzip member (deflate) without file name, comment or extra field.
Result<std::string> gzipBytes(std::string_view data, const GzipOptions& options = {});

// Compresses data given in pieces into one gzip member, the same bytes gzipBytes gives for the
// pieces joined: a large text made piece by piece is never held whole beside its compressed form.
class GzipWriter {
 public:
  explicit GzipWriter(const GzipOptions& options = {});
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // After an error every further call returns the same error.
  Error write(std::string_view data);
  // Ends the member and hands over the compressed bytes; the writer takes no more data.
  Result<std::string> finish();

 private:
  Error deflateInput(std::string_view data, bool last);

  struct State;
  std::unique_ptr<State> state_;
  Error err_;
};

}  // namespace base
