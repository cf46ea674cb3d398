/*
 * Turns the raw bytes of a stored checkpoint record into the text its identifier is checked
 * against, and derives a file's kind and a short identifier from plain strings. For the hash text,
 * the JSON reader first validates the bytes and hands back the decoded top-level keys; white space
 * is then stripped, and a small scan finds where each member's value starts and ends. The scan
 * does not check syntax itself, so validation has to come first. The functions keep no state
 * between calls.
 */
#include "internal/store/records/commit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/base/unicode.h"
#include "internal/store/records/object_id.h"

namespace store {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end (one past the closing quote) of the string literal starting at text[at] == '"'.
size_t stringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value starting at text[at]: the first ',' or '}' / ']' outside any nested value.
size_t valueEnd(std::string_view text, size_t at) {
  int depth = 0;
  size_t i = at;
  while (i < text.size()) {
    char c = text[i];
    // Strings are jumped over whole, so a brace or comma inside one never changes the depth or
    // ends the value.
    if (c == '"') {
      i = stringEnd(text, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // At depth 0 a closing bracket belongs to the object around the value, which is how the last
      // member ends without a comma.
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return i;
}

}  // namespace

base::Result<std::string> checkpointHashBytes(std::string_view fileBytes) {
  // The reader decides validity (and decodes the top-level keys, escapes and all) without
  // building the record; the scan below then only meets well-formed JSON.
  std::vector<std::string> keys;
  if (base::Error err = base::json::validate(fileBytes, &keys)) return err;
  std::string compact;
  compact.reserve(fileBytes.size());
  for (size_t i = 0; i < fileBytes.size();) {
    // Literals are copied untouched: spaces inside them are content, and their escapes must keep
    // the spelling that was hashed.
    if (fileBytes[i] == '"') {
      size_t end = stringEnd(fileBytes, i);
      compact.append(fileBytes.substr(i, end - i));
      i = end;
    } else {
      if (!isJSONSpace(fileBytes[i])) compact.push_back(fileBytes[i]);
      ++i;
    }
  }
  // Valid JSON that is not an object, such as [1], stops here.
  if (compact.empty() || compact.front() != '{') return base::Error::New("not a JSON object");
  size_t idStart = std::string::npos;
  size_t idEnd = std::string::npos;
  size_t i = 1;
  // The scan's members and the reader's keys come in the same order, one for one.
  for (size_t member = 0; i < compact.size() && compact[i] != '}'; ++member) {
    if (compact[i] == ',') ++i;
    if (member >= keys.size() || compact[i] != '"') return base::Error::New("not a JSON object");
    const std::string& name = keys[member];
    const size_t valueStart = stringEnd(compact, i) + 1;  // past the ':'
    const size_t end = valueEnd(compact, valueStart);
    // Names are compared decoded and without case, so "ID" or a second "id" is refused, even when
    // "ID" stands alone.
    if (base::equalFold(name, "id")) {
      if (name != "id" || idStart != std::string::npos) return base::Error::New("more than one id");
      idStart = valueStart;
      idEnd = end;
    }
    i = end;
  }
  if (idStart == std::string::npos) return base::Error::New("no id");
  // In {"a":[1,2],"id":"x"} the id value spans 16 to 19, giving {"a":[1,2],"id":""}.
  return compact.substr(0, idStart) + "\"\"" + compact.substr(idEnd);
}

std::string detectKind(std::string_view path) {
  std::string_view name = path;
  // Dots in folder names must not count: "Take.1/mix" has no extension.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // Only ASCII letters are lowered, independent of locale, so ".WAV" matches ".wav" and UTF-8
  // bytes pass unchanged.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  // The kind is saved in each file entry and so is hashed: changing one here changes the
  // identifiers of later checkpoints holding such files.
  static const std::pair<const char*, const char*> kinds[] = {
      {".als", "application/ableton-live-set"},
      {".asd", "application/ableton-analysis"},
      {".flp", "application/fl-studio-project"},
      {".amxd", "application/max-for-live-device"},
      {".wav", "audio/wav"},
      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".flac", "audio/flac"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
  };
  for (const auto& [extension, kind] : kinds) {
    if (ext == extension) return kind;
  }
  return "application/octet-stream";
}

std::string shortCheckpointID(std::string_view id) {
  id = objectDigest(id);
  // A digest shorter than 12 characters is returned whole.
  return std::string(id.substr(0, std::min<size_t>(id.size(), 12)));
}

}  // namespace store
