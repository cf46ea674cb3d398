#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "cmd/tamsel/command_inspect.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/gzip.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// What a file is, told by its bytes: a producer's file may carry any name (an FL Studio project
// renamed, a zip of one named .flp), and the answer must say what it holds, not what it is called.
enum class Content { Empty, FLStudio, Zip, Gzip, Text, Other };

struct Sniffed {
  Content content = Content::Other;
  std::string inside;  // for a zip: the project it holds, when it holds one
  std::string head;    // the first bytes
};

constexpr size_t kHeadBytes = 4096;
// A zip's directory is found from its end: the end record (22 bytes) after a comment of at most
// 65535 bytes. Only that much, and a bounded directory, is read, whatever the archive's size.
constexpr size_t kZipEndSearch = 22 + 65535;
constexpr uint32_t kZipDirectoryLimit = 4u << 20;

bool readAt(int fd, std::string& out, size_t size, off_t at) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return got == size;
}

uint32_t le(std::string_view bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

bool endsWithFold(std::string_view name, std::string_view ext) {
  return name.size() >= ext.size() && base::equalFold(name.substr(name.size() - ext.size()), ext);
}

// The first FL Studio project, else the first Ableton Live set, named in the zip's directory.
std::string projectInZip(int fd, off_t size) {
  const size_t tail = static_cast<size_t>(std::min<off_t>(size, kZipEndSearch));
  std::string end;
  if (!readAt(fd, end, tail, size - static_cast<off_t>(tail))) return {};
  const size_t record = end.rfind("PK\x05\x06");
  if (record == std::string::npos || end.size() - record < 22) return {};
  const uint32_t directorySize = le(end, record + 12, 4);
  const uint32_t directoryAt = le(end, record + 16, 4);
  std::string directory;
  if (directorySize > kZipDirectoryLimit || !readAt(fd, directory, directorySize, directoryAt)) return {};
  std::string set;
  for (size_t at = 0; directory.size() - at >= 46 && directory.compare(at, 4, "PK\x01\x02") == 0;) {
    const size_t nameLength = le(directory, at + 28, 2);
    const size_t next = at + 46 + nameLength + le(directory, at + 30, 2) + le(directory, at + 32, 2);
    if (next > directory.size()) break;
    const std::string name = directory.substr(at + 46, nameLength);
    if (endsWithFold(name, ".flp")) return name;
    if (set.empty() && endsWithFold(name, ".als")) set = name;
    at = next;
  }
  return set;
}

// UTF-8 without NUL bytes; a head cut from a longer file may end inside a character.
bool looksLikeText(std::string_view head, bool cut) {
  if (head.find('\0') != std::string_view::npos) return false;
  for (int i = 0; cut && i < 3 && !head.empty() && static_cast<unsigned char>(head.back()) >= 0x80; ++i) {
    head.remove_suffix(1);
  }
  return base::validUTF8(head);
}

// Nothing when the file cannot be opened as a regular file: the set reader then says why.
std::optional<Sniffed> sniff(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<Sniffed> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Sniffed s;
    readAt(fd, s.head, static_cast<size_t>(std::min<off_t>(st.st_size, kHeadBytes)), 0);
    if (st.st_size == 0) {
      s.content = Content::Empty;
    } else if (s.head.starts_with("FLhd")) {
      s.content = Content::FLStudio;
    } else if (s.head.starts_with("PK\x03\x04") || s.head.starts_with("PK\x05\x06")) {
      s.content = Content::Zip;
      s.inside = projectInZip(fd, st.st_size);
    } else if (base::isGzip(s.head)) {
      s.content = Content::Gzip;
    } else if (looksLikeText(s.head, st.st_size > static_cast<off_t>(s.head.size()))) {
      s.content = Content::Text;
    }
    out = s;
  }
  ::close(fd);
  return out;
}

// The decompressed start of a gzip file; nothing when the stream cannot be read, which is left to
// the set reader to name.
std::optional<std::string> gzipStart(std::string_view head) {
  base::GzipReader reader([&](char* buffer, size_t capacity) -> base::Result<size_t> {
    const size_t n = std::min(capacity, head.size());
    std::copy_n(head.data(), n, buffer);
    head.remove_prefix(n);
    return n;
  });
  char start[256];
  base::Result<size_t> got = reader.read(start, sizeof start);
  if (!got.ok() || *got == 0) return std::nullopt;
  return std::string(start, *got);
}

// The sentence for a file that is no set, or nothing when the set reader is to read it.
std::optional<std::string> notASet(const std::string& path, const Sniffed& s) {
  switch (s.content) {
    case Content::Empty: return path + " is an empty file, not an Ableton Live set";
    case Content::FLStudio:
      return path + " is an FL Studio project: Pelmo lists FL Studio projects by file and does not inspect them; "
                    "inspect reads Ableton Live sets";
    case Content::Zip:
      if (endsWithFold(s.inside, ".flp")) {
        return path + " is a zip archive holding the FL Studio project " + s.inside +
               ": unpack it and open it in FL Studio; inspect reads Ableton Live sets";
      }
      if (!s.inside.empty()) {
        return path + " is a zip archive holding the Ableton Live set " + s.inside + ": unpack it and inspect the set";
      }
      return path + " is a zip archive, not an Ableton Live set";
    case Content::Text:
      if (base::trimSpace(s.head).starts_with('<')) return std::nullopt;  // a set's plain XML
      return path + " is a text file, not an Ableton Live set";
    case Content::Gzip: {
      const std::optional<std::string> start = gzipStart(s.head);
      if (!start) return std::nullopt;
      if (start->starts_with("FLhd")) {
        return path + " is a gzip-compressed FL Studio project: unpack it and open it in FL Studio; inspect reads "
                      "Ableton Live sets";
      }
      const std::string_view text = base::trimSpace(*start);
      if (!text.empty() && text.front() != '<') {
        return path + " is gzip-compressed, but what it holds is not an Ableton Live set";
      }
      return std::nullopt;
    }
    case Content::Other: return path + " is not an Ableton Live set: its bytes are neither a set nor a project Pelmo knows";
  }
  return std::nullopt;
}

}  // namespace

base::Error runInspect(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel inspect [--project-root folder] <set.als>", std::string(kInspectHelp));
  std::string projectRoot;
  flags.text({"project-root"}, &projectRoot);
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (flags.positionals().empty()) {
    flags.printUsage(console.err);
    return base::Error::New("inspect needs an .als file");
  }
  if (base::Error err = flags.refuseExtraPositionals(1, "one .als file", console.err)) return err;
  // Any name is accepted: what the file holds decides, not its extension.
  const std::string& set = flags.positionals()[0];
  if (const std::optional<Sniffed> sniffed = sniff(set)) {
    if (std::optional<std::string> sentence = notASet(set, *sniffed)) return base::Error::New(*sentence);
  }
  base::Result<ableton::Manifest> manifest = ableton::ParseFile(set, projectRoot);
  if (!manifest.ok()) {
    if (manifest.error().is(ableton::kNotAbletonSet)) {
      return base::Error::Wrap(set + " is not an Ableton Live set (" + manifest.error().message() + ")",
                               manifest.error());
    }
    // The file system's errors name the file already; the reader's own do not.
    if (manifest.error().findErrno() != 0) return manifest.error();
    return base::Error::Wrap(set + " could not be read as an Ableton Live set (" + manifest.error().message() + ")",
                             manifest.error());
  }
  // The JSON of a large set is written as it is made, never held whole beside the model.
  base::Error err = base::json::marshalTo(*manifest, base::json::Style::Indented, [&](std::string_view piece) {
    console.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  if (err) return base::Error::WithPrefix("write set model: ", err);
  console.out << '\n';
  return {};
}

}  // namespace tamsel
