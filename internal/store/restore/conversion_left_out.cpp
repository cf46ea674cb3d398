#include "internal/store/restore/conversion_left_out.h"

#include <set>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/display_name.h"
#include "internal/daw/document.h"

namespace store {

namespace {

using daw::countedNoun;
using daw::someNames;

// Clips the FL Studio writer leaves out of the playlist: muted ones, and audio clips whose set
// names no sample a channel could play.
struct unplacedClips {
  size_t muted = 0;
  size_t withoutSample = 0;
};

void countUnplacedClips(const daw::Session& session, unplacedClips& count) {
  for (const daw::Track& track : session.Tracks) {
    for (const daw::Clip& clip : track.Clips) {
      if (clip.Disabled) {
        ++count.muted;
      } else if (clip.Kind == "audio" && base::trimSpace(clip.AudioRef).empty()) {
        ++count.withoutSample;
      }
    }
  }
}

}  // namespace

std::vector<std::string> conversionLeftOut(const Commit& commit, const std::vector<const daw::Session*>& written,
                                           const daw::Kind& target) {
  std::vector<std::string> out = {"the mixer, plug-ins and automation"};
  std::vector<std::string> readerLosses;
  unplacedClips unplaced;
  std::set<std::string> carried;  // the checkpoint's files the converted project holds
  std::set<std::string> missingSeen;
  std::vector<std::string> missing;
  bool noTempo = false;
  for (const daw::Session* session : written) {
    if (session == nullptr) continue;
    noTempo = noTempo || !(session->Tempo > 0);
    if (target == daw::kFLStudio) countUnplacedClips(*session, unplaced);
    // What the reader could not take from the project, said of its song when there are several.
    for (std::string warning : session->Warnings) {
      if (warning.ends_with('.')) warning.pop_back();
      if (written.size() > 1) warning += " (in " + session->SourceDocument + ")";
      readerLosses.push_back(std::move(warning));
    }
    carried.insert(session->SourceDocument);
    for (const daw::Asset& asset : session->Assets) {
      if (!asset.SourcePath.empty()) {
        carried.insert(asset.Path);
      } else if (missingSeen.insert(asset.ID.empty() ? asset.Path : asset.ID).second) {
        missing.push_back(base::referenceBaseName(asset.ID.empty() ? asset.Path : asset.ID));
      }
    }
  }
  out.insert(out.end(), readerLosses.begin(), readerLosses.end());
  if (unplaced.muted > 0) {
    out.push_back(countedNoun(unplaced.muted, "muted clip", "muted clips") + ", left out of the playlist");
  }
  if (unplaced.withoutSample > 0) {
    out.push_back(countedNoun(unplaced.withoutSample, "audio clip", "audio clips") +
                  " whose set names no sample, left out of the playlist");
  }
  if (noTempo) out.push_back("the tempo, which the project does not name (it opens at 120 BPM)");
  if (!missing.empty()) {
    out.push_back(countedNoun(missing.size(), "sample", "samples") + " the project names but does not hold: " +
                  someNames(missing));
  }
  std::vector<std::string> unnamed;
  if (commit.Files) {
    for (const FileEntry& file : *commit.Files) {
      if (carried.count(file.Path) != 0) continue;
      // Other documents of the folder are its songs, told apart by the caller.
      if (daw::DocumentForPath(file.Path, false)) continue;
      unnamed.push_back(file.Path);
    }
  }
  if (!unnamed.empty()) {
    out.push_back(countedNoun(unnamed.size(), "file", "files") + " the project does not name: " + someNames(unnamed));
  }
  return out;
}

}  // namespace store
