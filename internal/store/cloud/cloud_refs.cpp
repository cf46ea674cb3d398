/*
 * Translates between the store's ideas and cloud refs. On the way out, LocalCloudRefs turns ideas
 * with a head into refs and leaves the display name blank when the ref name alone would produce
 * it. On the way in, ApplyCloudRefs checks all names, then writes heads, then updates the idea
 * list. Both directions derive names with cloudRefDisplayName, so changing that function changes
 * which names are sent and also which local ideas count as never renamed.
 */
#include "internal/store/cloud/cloud_refs.h"

#include <utf8proc.h>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/refs.h"
#include "internal/store/records/current_idea.h"

namespace store {

namespace {

// Works on decoded runes, not bytes: the upper control range 0x80 to 0x9f takes two bytes in
// UTF-8, so c2 85 is caught as 0x85.
bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7f && rune <= 0x9f); }

bool isWordSeparator(char c) { return c == '-' || c == '_' || c == '.'; }

// Changes only the first rune, so "MAIN" stays "MAIN". The rest is cut at the size of the original
// rune because its upper-case form may take a different number of bytes.
std::string capitalised(std::string_view word) {
  const base::DecodedRune first = base::decodeRune(word);
  if (first.rune == base::kRuneError) return std::string(word);  // an invalid byte stays as it is
  std::string out;
  base::appendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(first.rune))));
  out.append(word.substr(first.size));
  return out;
}

base::Error unusableRefName(std::string_view name) {
  return base::Error::New("cloud idea name " + base::quote(name) + " cannot be used as an idea on this computer");
}

}  // namespace

bool validCloudRefName(std::string_view name) {
  if (name.empty() || name.size() > kMaxCloudRefNameBytes) return false;
  if (name == "." || name == ".." || base::equalFold(name, ".tamsel")) return false;
  // Steps by whole runes, so c is the first byte of a rune and the ASCII comparisons below cannot
  // hit the middle of one.
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    const base::DecodedRune r = base::decodeRune(name.substr(i));
    if (isControl(r.rune)) return false;
    i += r.size;
  }
  return true;
}

base::Error checkCloudRefName(const std::string& refName) {
  // Only a truly empty name passes. A name of blanks is not empty here but trims to nothing, so it
  // fails, and the error quotes it untrimmed.
  if (refName.empty() || validCloudRefName(base::trimSpace(refName))) return {};
  return unusableRefName(refName);
}

std::string cloudRefDisplayName(std::string_view refName) {
  const std::string_view name = base::trimSpace(refName);
  if (name.empty()) return "Cloud Idea";
  if (name == kMainIdeaID) return kMainIdeaName;
  std::string out;
  size_t i = 0;
  // Runs of separators collapse and those at the ends vanish: "verse_two.b" gives "Verse", "Two",
  // "B".
  while (i < name.size()) {
    while (i < name.size() && isWordSeparator(name[i])) ++i;
    size_t end = i;
    while (end < name.size() && !isWordSeparator(name[end])) ++end;
    if (end > i) {
      if (!out.empty()) out.push_back(' ');
      out += capitalised(name.substr(i, end - i));
    }
    i = end;
  }
  // Reached when the name holds separators only, such as "--", which is then shown as it is.
  if (out.empty()) return std::string(name);
  return out;
}

std::string cloudRefDisplayNameToSend(std::string_view refName, std::string_view ideaName) {
  std::string cleaned = cleanIdeaName(ideaName);
  if (cleaned == cloudRefDisplayName(refName)) return "";
  return cleaned;
}

std::string cloudRefIdeaName(const CloudRef& ref) {
  std::string cleaned = cleanIdeaName(ref.DisplayName);
  if (!cleaned.empty()) return cleaned;
  return cloudRefDisplayName(ref.Name);
}

std::vector<CloudRef> UsableCloudRefs(const std::vector<CloudRef>& refs) {
  std::vector<CloudRef> out;
  for (const CloudRef& ref : refs) {
    if (validCloudRefName(base::trimSpace(ref.Name))) out.push_back(ref);
  }
  return out;
}

std::map<std::string, std::string> refHeadMap(const std::vector<CloudRef>& refs) {
  std::map<std::string, std::string> heads;
  for (const CloudRef& ref : refs) {
    if (base::trimSpace(ref.Name).empty() || base::trimSpace(ref.HeadID).empty()) continue;
    // The key is the untrimmed name, so " a" and "a" would be two entries.
    heads[ref.Name] = ref.HeadID;
  }
  return heads;
}

base::Result<std::vector<CloudRef>> LocalCloudRefs(const std::string& projectFolder) {
  base::Result<std::vector<Idea>> ideas = ListIdeas(projectFolder);
  if (!ideas.ok()) return ideas.error();
  std::vector<CloudRef> refs;
  for (const Idea& idea : *ideas) {
    const std::string_view id = base::trimSpace(idea.ID);
    if (idea.HeadID.empty() || !validCloudRefName(id)) continue;
    refs.push_back(CloudRef{std::string(id), idea.HeadID, cloudRefDisplayNameToSend(id, idea.Name)});
  }
  return normalizeCloudRefs(refs);
}

base::Error ApplyCloudRefs(const std::string& projectFolder, const std::vector<CloudRef>& refs) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  std::vector<CloudRef> normalized = normalizeCloudRefs(refs);
  // This loop must finish before the first writeRef, so that a bad name late in the list leaves no
  // earlier ref behind.
  for (const CloudRef& ref : normalized) {
    if (base::Error err = checkCloudRefName(ref.Name)) return err;
    // A local ref is a file named by the idea id; only the ids the store makes may name one.
    if (!ref.HeadID.empty() && !validIdeaID(ref.Name)) return unusableRefName(ref.Name);
  }
  // Points into normalized, which must therefore not change until the idea list is updated.
  std::vector<const CloudRef*> written;
  for (const CloudRef& ref : normalized) {
    if (ref.HeadID.empty()) continue;
    if (base::Error err = writeRef(*root, ref.Name, ref.HeadID)) return err;
    written.push_back(&ref);
  }
  // The callback's result says whether anything changed, so applying the same refs again leaves
  // ideas.json untouched.
  base::Error updated = updateIdeaConfig(*root, [&](ideaConfig& config) -> base::Result<bool> {
    bool changed = false;
    for (const CloudRef* ref : written) {
      // Looked up afresh for each ref, since the list may have grown in an earlier round.
      std::optional<size_t> index = ideaMetadataIndexByID(config, ref->Name);
      if (!index) {
        config.Ideas.push_back(ideaMetadata{ref->Name, cloudRefIdeaName(*ref), ""});
        changed = true;
        continue;
      }
      ideaMetadata& idea = config.Ideas[*index];
      // An idea still called "Idea 00000000000000aa" takes the cloud name "Verse", while "My take"
      // stays. Once renamed, the idea no longer matches its derived name, so later cloud names
      // leave it alone.
      const std::string cloudName = cleanIdeaName(ref->DisplayName);
      // A name the user chose is theirs; only a name derived from the id follows the cloud.
      if (!cloudName.empty() && cloudName != idea.Name && idea.Name == cloudRefDisplayName(idea.ID)) {
        idea.Name = cloudName;
        changed = true;
      }
    }
    return changed;
  });
  if (updated) return updated;
  return ensureWorkspaceConfig(*root);
}

}  // namespace store
