/*
 * Loads, repairs, searches and rewrites a repository's ideas.json, and makes and checks the ids
 * and names in it. A writer holds the lock on .ideas.lock from reading the record to writing it,
 * while lookups work on a record already loaded and take no lock. Ids become file names under refs
 * and ref-log, so they have one strict form; names are free text and are compared only after
 * cleaning. A separate table of in-process mutexes serialises the setup of a project folder and
 * has no part in the file lock.
 */
#include "internal/store/ideas/ideas.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/random.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// The folder is left empty here; repairIdeaConfig fills it in once the main project folder is
// known.
ideaMetadata mainEntry() { return ideaMetadata{kMainIdeaID, kMainIdeaName, ""}; }

// A newly created file therefore has no projectRoot for main; the next ensureIdeaConfig finds the
// file, and its repair adds one.
ideaConfig defaultIdeaConfig() {
  ideaConfig config;
  config.Current = kMainIdeaID;
  config.Ideas.push_back(mainEntry());
  return config;
}

// Tab and newline count as controls, so they vanish without leaving a space: "Verse\tTwo" becomes
// "VerseTwo". The space itself (0x20) is outside both ranges.
bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The text without C0, DEL and C1 controls. Invalid bytes are kept, so removing a control can
// join two of them into a new one ("\xc2\x01\x9b" leaves U+009B, a terminal escape): removal
// repeats until nothing is left to remove.
std::string withoutControls(std::string_view text) {
  // For "\xc2\x01\x9b" the first pass drops 0x01, the second decodes the joined bytes as U+009B
  // and drops that, and the third finds nothing to remove. The loop ends because every repeated
  // pass has made the text shorter.
  std::string current(text);
  for (;;) {
    std::string kept;
    kept.reserve(current.size());
    std::string_view rest = current;
    bool removed = false;
    while (!rest.empty()) {
      base::DecodedRune d = base::decodeRune(rest);
      // An invalid byte decodes as U+FFFD, which is no control character.
      if (isControl(d.rune)) {
        removed = true;
      } else {
        // The source bytes are copied rather than the decoded rune, so an invalid byte stays
        // itself and is not turned into U+FFFD.
        kept.append(rest.substr(0, d.size));
      }
      rest.remove_prefix(d.size);
    }
    if (!removed) return current;
    current = std::move(kept);
  }
}

}  // namespace

// The keys are the names used on disk: changing one changes how existing ideas.json files are
// read.
template <class Fields>
void recordFields(Fields& f, ideaMetadata& v) {
  f.field("id", v.ID)
      .field("name", v.Name)
      .fieldIfSet("projectRoot", v.ProjectRoot);
}

void writeJSON(base::json::Writer& w, const ideaMetadata& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, ideaMetadata& out) {
  return base::json::readRecord(v, "ideaMetadata", out);
}

template <class Fields>
void recordFields(Fields& f, ideaConfig& v) {
  f.field("current", v.Current)
      .field("ideas", v.Ideas);
}

void writeJSON(base::json::Writer& w, const ideaConfig& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, ideaConfig& out) {
  return base::json::readRecord(v, "ideaConfig", out);
}

template <class Fields>
void recordFields(Fields& f, Idea& v) {
  f.field("id", v.ID)
      .field("name", v.Name)
      .fieldIfSet("headId", v.HeadID)
      .fieldIfSet("projectRoot", v.ProjectRoot)
      .fieldIfSet("current", v.Current);
}

void writeJSON(base::json::Writer& w, const Idea& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, Idea& out) {
  return base::json::readRecord(v, "Idea", out);
}

// Five characters of prefix and 16 digits make 21. No slash or dot can pass, so a path formed from
// such an id stays inside refs or ref-log. Capitals fail here although the lookups ignore case.
bool mintedIdeaID(std::string_view id) {
  if (id.size() != 21 || id.substr(0, 5) != "idea-") return false;
  for (char c : id.substr(5)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The comparison with "main" is exact, so "Main" is refused as an id even though findIdeaMetadata
// would find it.
bool validIdeaID(std::string_view id) { return id == kMainIdeaID || mintedIdeaID(id); }

base::Error invalidIdeaIDError(std::string_view id) {
  return base::Error::New("ideas.json names an invalid idea ID " + base::quoteExcerpt(id));
}

std::string ideaConfigPath(const std::string& folder) { return base::joinPath(repositoryRoot(folder), "ideas.json"); }

base::Result<ideaConfig> loadIdeaConfig(const std::string& folder) {
  ideaConfig config;
  // An Error tests true when it holds a failure, here and in the functions below.
  if (base::Error err = readJSON(ideaConfigPath(folder), config)) return err;
  return config;
}

// Takes no lock itself: the callers here hold lockIdeaConfig's handle while they write.
base::Error writeIdeaConfig(const std::string& folder, const ideaConfig& config) {
  return writeJSON(ideaConfigPath(folder), config);
}

base::Result<LockHandle> lockIdeaConfig(const std::string& folder) {
  return acquireCloudStorageLock(base::joinPath(repositoryRoot(folder), ".ideas.lock"), false, false, false);
}

base::Error updateIdeaConfig(const std::string& folder, const IdeaConfigChange& change) {
  base::Result<LockHandle> lock = lockIdeaConfig(folder);
  if (!lock.ok()) return lock.error();
  // Loading must follow locking. A record read earlier could miss an entry another process has
  // just written, and the write below would then erase it. The handle lives until the function
  // returns, so it covers the write too.
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) return config.error();
  base::Result<bool> changed = change(*config);
  if (!changed.ok()) return changed.error();
  // Whatever the change did to the record in memory is dropped when it returns false.
  if (!*changed) return {};
  return writeIdeaConfig(folder, *config);
}

base::Error ensureIdeaConfig(const std::string& folder) {
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) {
    // Only a missing file leads to the default; a damaged or unreadable one is reported and left
    // as it is.
    if (!config.error().is(base::kNotFound)) return config.error();
    base::Result<LockHandle> lock = lockIdeaConfig(folder);
    if (!lock.ok()) return lock.error();
    // Another request may have created it while this one waited for the lock.
    base::Result<FileInfo> info = lstatPath(ideaConfigPath(folder));
    if (info.ok()) return {};
    if (!info.error().is(base::kNotFound)) return info.error();
    return writeIdeaConfig(folder, defaultIdeaConfig());
  }
  // The repair is first tried on a copy, without the lock, so opening a sound record neither waits
  // nor writes. If something needs repair, it runs again on a fresh load under the lock; when
  // another process got there first, that second run returns false and nothing is written.
  ideaConfig copy = *config;
  if (!repairIdeaConfig(folder, copy)) return {};
  return updateIdeaConfig(folder,
                          [&](ideaConfig& fresh) -> base::Result<bool> { return repairIdeaConfig(folder, fresh); });
}

// The steps build on each other: main must be listed before its folder can be set, and the list
// must be complete before Current is checked against it. With Current "x" and only Chorus listed,
// main is put in front and Current becomes "main". Running it on its own result changes nothing.
bool repairIdeaConfig(const std::string& folder, ideaConfig& config) {
  bool changed = false;
  if (config.Ideas.empty()) {
    config.Ideas.push_back(mainEntry());
    changed = true;
  }
  // The lookup also matches names, so an entry called "Main" under another id counts and no second
  // main is inserted.
  if (!findIdeaMetadata(config, kMainIdeaID)) {
    config.Ideas.insert(config.Ideas.begin(), mainEntry());
    changed = true;
  }
  const std::string mainRoot = mainProjectRootForRepository(folder);
  if (!mainRoot.empty()) {
    for (size_t i = 0; i < config.Ideas.size(); ++i) {
      if (config.Ideas[i].ID != kMainIdeaID) continue;
      if (config.Ideas[i].ProjectRoot.empty()) {
        config.Ideas[i].ProjectRoot = mainRoot;
        changed = true;
      } else if (!sameRealPath(config.Ideas[i].ProjectRoot, mainRoot)) {
        // Kept before the entry is overwritten, because the other ideas' relative paths are worked
        // out from the old folder.
        const std::string oldRoot = config.Ideas[i].ProjectRoot;
        config.Ideas[i].ProjectRoot = mainRoot;
        rebaseMovedIdeaFolders(config, oldRoot, mainRoot);
        changed = true;
      }
    }
  }
  if (config.Current.empty()) {
    config.Current = kMainIdeaID;
    changed = true;
  }
  // Current may hold a name instead of an id; one that matches an entry stays as written.
  if (!findIdeaMetadata(config, config.Current)) {
    config.Current = kMainIdeaID;
    changed = true;
  }
  return changed;
}

// If main moves from /music/Song to /disk/Song, an idea recorded at /music/Song-chorus is looked
// for at /disk/Song-chorus, the same relative position. An entry that cannot be placed keeps its
// recorded folder.
void rebaseMovedIdeaFolders(ideaConfig& config, const std::string& oldMain, const std::string& newMain) {
  for (ideaMetadata& entry : config.Ideas) {
    if (entry.ID == kMainIdeaID || entry.ProjectRoot.empty()) continue;
    // A folder still present at its recorded path did not move along with main.
    if (lstatPath(entry.ProjectRoot).ok()) continue;
    base::Result<std::string> rel = base::relPath(oldMain, entry.ProjectRoot);
    if (!rel.ok()) continue;
    std::string candidate = base::joinPath(newMain, *rel);
    // Something unrelated may lie at the new place, so the folder must claim this very idea for
    // the moved main's store.
    if (folderClaimsIdea(candidate, entry.ID, ownStorePath(newMain))) entry.ProjectRoot = candidate;
  }
}

std::optional<size_t> ideaMetadataIndexByID(const ideaConfig& config, std::string_view id) {
  std::string_view wanted = base::trimSpace(id);
  if (wanted.empty()) return std::nullopt;
  for (size_t i = 0; i < config.Ideas.size(); ++i) {
    if (base::equalFold(config.Ideas[i].ID, wanted)) return i;
  }
  return std::nullopt;
}

// All ids are tried before any name, so an idea named like another's id cannot hide that one. The
// result is a copy; to edit an entry, use ideaMetadataIndexByID.
std::optional<ideaMetadata> findIdeaMetadata(const ideaConfig& config, std::string_view selector) {
  if (std::optional<size_t> index = ideaMetadataIndexByID(config, selector)) return config.Ideas[*index];
  for (const ideaMetadata& entry : config.Ideas) {
    if (sameIdeaName(selector, entry.Name)) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> ownerIdeaIDForRoot(const std::string& folder, const ideaConfig& config) {
  for (const ideaMetadata& entry : config.Ideas) {
    if (!entry.ProjectRoot.empty() && sameRealPath(entry.ProjectRoot, folder)) return entry.ID;
  }
  return std::nullopt;
}

std::string cleanIdeaName(std::string_view name) {
  // Controls go before normalising: removing one joins its neighbours, which may then compose,
  // so normalising first would leave a name that is not NFC and that a second cleaning changes.
  const std::string normalized = base::nfc(withoutControls(name));
  std::string trimmed(base::trimSpace(normalized));
  size_t count = 0;
  size_t offset = 0;
  // Counting decoded characters, not bytes, keeps the cut from splitting a multi-byte character.
  while (offset < trimmed.size() && count < 200) {
    offset += base::decodeRune(std::string_view(trimmed).substr(offset)).size;
    ++count;
  }
  // The cut can expose a space: 199 letters, a space and "b" are cut to 200 characters, then
  // trimmed to 199.
  if (offset < trimmed.size()) trimmed = std::string(base::trimSpace(std::string_view(trimmed).substr(0, offset)));
  return trimmed;
}

bool sameIdeaName(std::string_view a, std::string_view b) {
  const std::string first = cleanIdeaName(a);
  // Checking the first name is enough: an empty second one cannot equal a non-empty first.
  if (first.empty()) return false;
  return base::equalFold(first, cleanIdeaName(b));
}

bool SameIdeaName(std::string_view a, std::string_view b) { return sameIdeaName(a, b); }

// Reads the record without the lock, so the answer holds for that moment only.
base::Result<std::string> checkNewIdeaName(const std::string& folder, std::string_view name) {
  std::string cleaned = cleanIdeaName(name);
  if (cleaned.empty()) return base::Error::New("idea name is required");
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) return config.error();
  for (const ideaMetadata& entry : config->Ideas) {
    if (sameIdeaName(cleaned, entry.Name)) return base::Error::New("idea " + base::quote(cleaned) + " already exists");
  }
  return cleaned;
}

bool pathWord(std::string_view word) {
  return word.find('/') != std::string_view::npos || word == "." || word == "..";
}

base::Error pathForWordError(std::string_view word, bool folder, std::string_view noun, std::string_view advice) {
  return base::Error::New(base::quote(word) + (folder ? " is a folder, not " : " is a path, not ") + std::string(noun) +
                          "; " + std::string(advice));
}

// Cleaning comes first, so " .. " is caught as "..". An empty name passes here and is refused by
// checkNewIdeaName.
base::Error refusePathIdeaName(std::string_view name) {
  const std::string cleaned = cleanIdeaName(name);
  if (!pathWord(cleaned)) return {};
  return pathForWordError(cleaned, false, "an idea name", "give the new idea a name without \"/\"");
}

base::Result<std::string> newIdeaID(const std::string& folder, const ideaConfig& config) {
  const std::string refs = base::joinPath(repositoryRoot(folder), "refs");
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Eight random bytes give the 16 digits. A failing source ends the search at once, while a
    // taken id only uses up one of the attempts.
    base::Result<std::string> hex = base::randomHex(8);
    if (!hex.ok()) return hex.error();
    std::string candidate = "idea-" + *hex;
    if (ideaMetadataIndexByID(config, candidate)) continue;
    // A ref left by an idea that was never recorded must not be inherited; an entry that cannot
    // be examined counts as taken.
    base::Result<FileInfo> existing = lstatPath(base::joinPath(refs, candidate));
    if (existing.ok() || !existing.error().is(base::kNotFound)) continue;
    return candidate;
  }
  return base::Error::New("could not choose an ID for the new idea");
}

bool ideaRecordedAt(const std::string& folder, std::string_view id) {
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) return false;
  std::optional<size_t> index = ideaMetadataIndexByID(*config, id);
  if (!index) return false;
  const ideaMetadata& entry = config->Ideas[*index];
  return !entry.ProjectRoot.empty() && sameRealPath(entry.ProjectRoot, folder);
}

void forgetUnrecordedIdea(const std::string& folder, std::string_view id) {
  // This check protects main's ref and keeps any text that is not a plain minted id out of the
  // paths removed below.
  if (!mintedIdeaID(id)) return;
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) {
    // Only a missing ideas.json says for sure that the idea is not recorded.
    if (!config.error().is(base::kNotFound)) return;
  } else if (ideaMetadataIndexByID(*config, id)) {
    return;
  }
  const std::string store = repositoryRoot(folder);
  (void)removeFile(base::joinPath(base::joinPath(store, "refs"), id));
  (void)removeFile(base::joinPath(base::joinPath(store, "ref-log"), id));
}

// The table is keyed by the path text as given, so "/a" and "/a/" are different locks. The mutex
// is not recursive: a thread must not lock a folder it already holds, and the guard must be
// released on the thread that took it.
CheckoutInitializationLock lockCheckoutInitialization(const std::string& projectFolder) {
  static std::mutex tableMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* folderMu = nullptr;
  {
    std::lock_guard<std::mutex> lock(tableMu);
    std::unique_ptr<std::mutex>& slot = table[projectFolder];
    if (!slot) slot = std::make_unique<std::mutex>();
    // Slots are never erased, so this pointer stays good for the guard after tableMu is released.
    folderMu = slot.get();
  }
  // Waiting happens outside tableMu; otherwise a thread waiting for one folder would hold up those
  // locking any other.
  folderMu->lock();
  return CheckoutInitializationLock([folderMu] { folderMu->unlock(); });
}

}  // namespace store
