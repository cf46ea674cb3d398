#include "internal/base/gzip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace base {

namespace {

constexpr size_t kInputChunk = 64 * 1024;
// zlib counts in 32-bit units; larger buffers are handed over in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;

Error corrupt(const char* what) { return Error::New(std::string("gzip: ") + what, &kGzipCorrupt); }

}  // namespace

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

struct GzipReader::State {
  Source source;
  uint64_t limit = 0;
  uint64_t produced = 0;
  z_stream zs{};
  bool initialised = false;
  std::vector<char> input = std::vector<char>(kInputChunk);
  bool sourceDone = false;
  bool inMember = false;     // a member's header has begun and its trailer is not yet read
  bool anyMember = false;    // at least one member was complete
  bool finished = false;
  Error err;

  ~State() {
    if (initialised) inflateEnd(&zs);
  }

  // Refills the input buffer when it is empty; false at the end of the source or on error.
  bool refill() {
    if (zs.avail_in > 0) return true;
    if (sourceDone) return false;
    auto got = source(input.data(), input.size());
    if (!got.ok()) {
      err = got.error();
      return false;
    }
    if (*got == 0) {
      sourceDone = true;
      return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(std::min(*got, input.size()));
    return true;
  }

  Result<size_t> read(char* buffer, size_t capacity) {
    if (err) return err;
    if (finished || capacity == 0) return size_t{0};
    if (!initialised) {
      if (inflateInit2(&zs, 15 + 16) != Z_OK) return err = Error::New("gzip: cannot start decompressor");
      initialised = true;
    }
    const size_t slice = std::min(capacity, kMaxSlice);
    while (true) {
      if (!refill()) {
        if (err) return err;
        // The source has ended.
        if (inMember) return err = Error::New("gzip: unexpected end of data", &kGzipTruncated);
        if (!anyMember) return err = Error::New("gzip: no data", &kGzipTruncated);
        finished = true;
        return size_t{0};
      }
      inMember = true;
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = static_cast<uInt>(slice);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      const size_t got = slice - zs.avail_out;
      switch (rc) {
        case Z_STREAM_END:
          // One member done; more input may hold another, read as part of the same stream.
          inMember = false;
          anyMember = true;
          inflateReset(&zs);
          break;
        case Z_OK:
        case Z_BUF_ERROR:  // no progress possible without more input
          break;
        case Z_MEM_ERROR:
          return err = Error::New("gzip: out of memory");
        default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
          return err = corrupt(zs.msg != nullptr ? zs.msg : "invalid data");
      }
      if (got > 0) {
        produced += got;
        if (limit != 0 && produced > limit) {
          return err = Error::New("gzip: decompressed data exceeds " + std::to_string(limit) + " bytes",
                                  &kGzipTooLarge);
        }
        return got;
      }
    }
  }
};

GzipReader::GzipReader(Source source, uint64_t limit) : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->limit = limit;
}
GzipReader::~GzipReader() = default;
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;

Result<size_t> GzipReader::read(char* buffer, size_t capacity) { return state_->read(buffer, capacity); }

uint64_t GzipReader::produced() const { return state_->produced; }

GzipReader::Source bytesSource(std::string_view bytes) {
  return [bytes](char* buffer, size_t capacity) mutable -> Result<size_t> {
    const size_t n = std::min(capacity, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    bytes.remove_prefix(n);
    return n;
  };
}

GzipReader::Source fdSource(int fd, std::string path) {
  return [fd, path = std::move(path)](char* buffer, size_t capacity) -> Result<size_t> {
    while (true) {
      const ssize_t n = ::read(fd, buffer, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Error::FromErrno(errno, "read", path);
    }
  };
}

Result<std::string> gunzip(std::string_view data, uint64_t limit) {
  GzipReader reader(bytesSource(data), limit);
  std::string out;
  // Start at the size the gzip trailer states, so a large set is not copied and faulted in again
  // at every doubling. The trailer is only a hint (the size modulo 2^32, of the last member
  // alone): it is bounded by the limit and by what deflate can expand this input to, and the
  // string still grows when the hint is short.
  const uint64_t bound = limit == 0 ? UINT64_MAX : limit + 1;
  uint64_t start = std::min<uint64_t>(uint64_t{data.size()} * 4 + 4096, 64u << 20);
  if (data.size() >= 18) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(data[data.size() - 4 + i])}; };
    const uint64_t stated = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    start = std::max(start, std::min<uint64_t>(stated + 1, uint64_t{data.size()} * 1032));
  }
  out.resize(static_cast<size_t>(std::min(start, bound)));
  size_t used = 0;
  while (true) {
    if (used == out.size()) {
      // Never more room than the limit needs: the reader fails at limit + 1 bytes.
      const uint64_t grown = std::max<uint64_t>(uint64_t{out.size()} * 2, 4096);
      out.resize(static_cast<size_t>(limit == 0 ? grown : std::min(grown, limit + 1)));
      if (used == out.size()) return Error::New("gzip: decompressed data too large", &kGzipTooLarge);
    }
    auto got = reader.read(out.data() + used, out.size() - used);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    used += *got;
  }
  out.resize(used);
  return out;
}

Result<std::string> gzipBytes(std::string_view data, const GzipOptions& options) {
  GzipWriter writer(options);
  if (Error err = writer.write(data)) return err;
  return writer.finish();
}

// The stream lives on the heap: zlib's state points back at it.
struct GzipWriter::State {
  z_stream zs{};
  gz_header header{};
  bool started = false;
  bool finished = false;
  std::string out;
  ~State() {
    if (started) deflateEnd(&zs);
  }
};

GzipWriter::GzipWriter(const GzipOptions& options) : state_(std::make_unique<State>()) {
  if (options.level < -1 || options.level > 9) {
    err_ = Error::New("gzip: invalid compression level " + std::to_string(options.level));
    return;
  }
  if (deflateInit2(&state_->zs, options.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    err_ = Error::New("gzip: cannot start compressor");
    return;
  }
  state_->started = true;
  state_->header.time = options.modificationTime;
  state_->header.os = options.operatingSystem;
  if (deflateSetHeader(&state_->zs, &state_->header) != Z_OK) err_ = Error::New("gzip: cannot set header");
}

GzipWriter::~GzipWriter() = default;

Error GzipWriter::deflateInput(std::string_view data, bool last) {
  if (err_) return err_;
  if (state_->finished) return err_ = Error::New("gzip: data written after the end");
  z_stream& zs = state_->zs;
  char chunk[1 << 16];
  for (;;) {
    if (zs.avail_in == 0 && !data.empty()) {
      const size_t n = std::min(data.size(), kMaxSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      zs.avail_in = static_cast<uInt>(n);
      data.remove_prefix(n);
    }
    const bool end = last && data.empty();
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
    state_->out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return err_ = Error::New(std::string("gzip: ") + (zs.msg != nullptr ? zs.msg : "compression failed"));
    }
    if (rc == Z_STREAM_END) {
      state_->finished = true;
      return {};
    }
    // Without Z_FINISH, deflate is done with the input once it leaves room in the output.
    if (!end && zs.avail_in == 0 && data.empty() && zs.avail_out != 0) return {};
  }
}

Error GzipWriter::write(std::string_view data) {
  if (data.empty()) return err_;
  return deflateInput(data, false);
}

Result<std::string> GzipWriter::finish() {
  if (Error err = deflateInput({}, true)) return err;
  return std::move(state_->out);
}

}  // namespace base
