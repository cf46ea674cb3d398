// Ideas of a repository and their file ideas.json in the main store, its lock .ideas.lock, and
// the current idea of a project folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/locks.h"

namespace store {

inline constexpr const char* kMainIdeaID = "main";
inline constexpr const char* kMainIdeaName = "Main";

// One entry of ideas.json.
struct ideaMetadata {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string ProjectRoot;  // "projectRoot", omitted when empty
};
void writeJSON(base::json::Writer& w, const ideaMetadata& v);
base::Error readJSON(const base::json::Value& v, ideaMetadata& out);

// The record of ideas.json.
struct ideaConfig {
  std::string Current;              // "current"
  std::vector<ideaMetadata> Ideas;  // "ideas"
};
void writeJSON(base::json::Writer& w, const ideaConfig& v);
base::Error readJSON(const base::json::Value& v, ideaConfig& out);

// One idea as reported to clients.
struct Idea {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string HeadID;       // "headId", omitted when empty
  std::string ProjectRoot;  // "projectRoot", omitted when empty
  bool Current = false;     // "current", omitted when false
};
void writeJSON(base::json::Writer& w, const Idea& v);
base::Error readJSON(const base::json::Value& v, Idea& out);

// "main" or a minted id ("idea-" and 16 lower-case hexadecimal digits): the only ids that may
// name a ref or ref-log file. Ids read from ideas.json are checked with this before any path is
// formed from them.
bool validIdeaID(std::string_view id);
// "idea-" followed by exactly 16 lower-case hexadecimal digits.
bool mintedIdeaID(std::string_view id);
// The error for an id that fails validIdeaID.
base::Error invalidIdeaIDError(std::string_view id);

// ---- file and lock -----------------------------------------------------------------------

std::string ideaConfigPath(const std::string& folder);
// Missing file: the not-found kind; there is no default here.
base::Result<ideaConfig> loadIdeaConfig(const std::string& folder);
base::Error writeIdeaConfig(const std::string& folder, const ideaConfig& config);
// The exclusive, waiting lock on .ideas.lock of the folder's main store.
base::Result<LockHandle> lockIdeaConfig(const std::string& folder);
// The one way to change ideas.json: lock, fresh load, change, write only when changed.
// The change returns whether it changed the record, or an error (then nothing is written).
using IdeaConfigChange = std::function<base::Result<bool>(ideaConfig&)>;
base::Error updateIdeaConfig(const std::string& folder, const IdeaConfigChange& change);
// Creates the default file when missing (once, under the lock) or repairs an existing one.
base::Error ensureIdeaConfig(const std::string& folder);
// Repairs a record in memory; true when something changed. Never fails.
bool repairIdeaConfig(const std::string& folder, ideaConfig& config);
// Rebases other ideas' folders after the main project folder moved from oldMain to newMain.
void rebaseMovedIdeaFolders(ideaConfig& config, const std::string& oldMain, const std::string& newMain);

// ---- lookups ---------------------------------------------------------------------------

// The index of the first entry whose id equals the trimmed id ignoring case; nullopt if none.
std::optional<size_t> ideaMetadataIndexByID(const ideaConfig& config, std::string_view id);
// By id as above, else the first entry whose name is the same idea name as the selector.
std::optional<ideaMetadata> findIdeaMetadata(const ideaConfig& config, std::string_view selector);
// The id of the first entry whose projectRoot is the same real path as the folder.
std::optional<std::string> ownerIdeaIDForRoot(const std::string& folder, const ideaConfig& config);

// ---- names -----------------------------------------------------------------------------

// Control characters removed, NFC, trimmed, at most 200 code points (trimmed again). Cleaning
// a cleaned name gives it back unchanged.
std::string cleanIdeaName(std::string_view name);
// The cleaned first name is not empty and equals the cleaned second ignoring case.
bool sameIdeaName(std::string_view a, std::string_view b);
bool SameIdeaName(std::string_view a, std::string_view b);
// The cleaned name for a new idea: "idea name is required" when nothing is left, "idea %q already
// exists" when an idea of the folder's ideas.json has the same idea name; load errors returned.
base::Result<std::string> checkNewIdeaName(const std::string& folder, std::string_view name);
// A word given for an idea's name or id that is a path: it holds "/", or is "." or "..". Taken
// as a new idea's name, it would name the idea after a folder and copy the whole project into a
// folder named for it.
bool pathWord(std::string_view word);
// The refusal of a path (or, with `folder`, an existing folder) given where `noun` belongs ("an
// idea name"): "<word> is a path, not <noun>; <advice>".
base::Error pathForWordError(std::string_view word, bool folder, std::string_view noun, std::string_view advice);
// A new idea's name that is a path: refused, whatever asked for the idea.
base::Error refusePathIdeaName(std::string_view name);
// A fresh "idea-" + 16 lower-case hexadecimal id from the secure random source that no entry of
// the record (ignoring case) and no entry of the main store's refs folder already uses; at most 8
// candidates, then "could not choose an ID for the new idea".
base::Result<std::string> newIdeaID(const std::string& folder, const ideaConfig& config);

// ---- claimed restore destinations ------------------------------------------------------

// True when ideas.json (reached from the folder) records the folder as that idea's folder.
bool ideaRecordedAt(const std::string& folder, std::string_view id);
// For a minted id that ideas.json does not list: removes the idea's ref and ref-log files (what a
// restore that stopped before recording the idea left). Nothing for any other id; never fails.
void forgetUnrecordedIdea(const std::string& folder, std::string_view id);

// ---- current idea ----------------------------------------------------------------------

// Serialises initialisation of one project folder inside this process. The returned guard
// unlocks when destroyed (or on unlock()); the per-folder mutexes live for the process.
class CheckoutInitializationLock {
 public:
  CheckoutInitializationLock() = default;
  explicit CheckoutInitializationLock(std::function<void()> unlock) : unlock_(std::move(unlock)) {}
  CheckoutInitializationLock(CheckoutInitializationLock&& other) noexcept : unlock_(std::move(other.unlock_)) {
    other.unlock_ = nullptr;
  }
  CheckoutInitializationLock& operator=(CheckoutInitializationLock&& other) noexcept {
    if (this != &other) {
      unlock();
      unlock_ = std::move(other.unlock_);
      other.unlock_ = nullptr;
    }
    return *this;
  }
  CheckoutInitializationLock(const CheckoutInitializationLock&) = delete;
  CheckoutInitializationLock& operator=(const CheckoutInitializationLock&) = delete;
  ~CheckoutInitializationLock() { unlock(); }
  void unlock() {
    if (unlock_) {
      auto f = std::move(unlock_);
      unlock_ = nullptr;
      f();
    }
  }

 private:
  std::function<void()> unlock_;
};
CheckoutInitializationLock lockCheckoutInitialization(const std::string& projectFolder);

}  // namespace store
