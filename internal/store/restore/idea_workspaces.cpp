#include "internal/store/restore/idea_workspaces.h"

#include <utf8proc.h>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas.h"
#include "internal/store/refs.h"

namespace store {

using base::joinPath;
using base::dirName;
using base::baseName;
using base::absPath;

namespace {

bool keptInFolderName(char32_t rune) {
  if (rune == '-' || rune == '_') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string ideaFolderName(std::string_view name) {
  std::string cleaned = cleanIdeaName(name);
  std::string_view rest = cleaned;
  std::string out;
  bool inRun = false;
  while (!rest.empty()) {
    base::DecodedRune r = base::decodeRune(rest);
    const bool valid = !(r.rune == base::kRuneError && r.size <= 1);
    if (valid && keptInFolderName(r.rune)) {
      if (inRun && !out.empty()) out.push_back(' ');
      inRun = false;
      out.append(rest.substr(0, r.size));
    } else {
      inRun = true;
    }
    rest.remove_prefix(r.size == 0 ? 1 : r.size);
  }
  return std::string(base::trimSpace(out));
}

std::string DefaultIdeaDestination(const std::string& projectFolder, const std::string& cleanedName) {
  base::Result<std::string> abs = absPath(projectFolder);
  const std::string folder = abs.ok() ? *abs : projectFolder;
  std::string element = baseName(folder);
  if (endsWith(element, " Project")) {
    element.resize(element.size() - 8);
  } else if (endsWith(element, " project")) {
    element.resize(element.size() - 8);
  }
  std::string form = ideaFolderName(cleanedName);
  if (form.empty()) form = "Alternate Idea";
  return joinPath(dirName(folder), element + " - " + form + " Project");
}

base::Result<std::string> ideaStartHead(const std::string& folder, const std::string& start) {
  if (start.empty()) {
    base::Result<std::string> current = currentIdeaID(folder);
    if (!current.ok()) return current.error();
    return readRef(folder, *current);
  }
  base::Result<Commit> commit = ResolveCommit(folder, start);
  if (!commit.ok()) return commit.error();
  return commit->ID;
}

base::Error recordIdea(const std::string& projectFolder, const std::string& id, const std::string& name,
                       const std::string& head, const std::string& newFolder) {
  base::Result<std::string> cleaned = checkNewIdeaName(projectFolder, name);
  if (!cleaned.ok()) return cleaned.error();
  if (!head.empty()) {
    if (base::Error err = writeRef(projectFolder, id, head)) return err;
  }
  return updateIdeaConfig(projectFolder, [&](ideaConfig& config) -> base::Result<bool> {
    for (const ideaMetadata& entry : config.Ideas) {
      if (sameIdeaName(entry.Name, *cleaned)) return base::Error::New("idea " + base::quote(*cleaned) + " already exists");
      if (base::equalFold(entry.ID, id)) return base::Error::New("idea " + base::quote(id) + " already exists");
    }
    config.Ideas.push_back({id, *cleaned, newFolder});
    return true;
  });
}

}  // namespace store
