// Undoing and finishing a change of an area's files by its commit record
// (areas/file_change.h).
#include "areas/file_change.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "library/activity_log.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/table_engine.h"

namespace {

// Replaces files of an area directory with newly made ones so that a run cut short can be settled
// from the record's lines. Calls go in this order: create the made files, write them, take their
// identities, commit, then make the moves and erase the aside names. Until the commit everything
// is undone by erasing the made files; after it the change only goes forward. Identities must be
// in the change before it is committed, since finishing from the record refuses a move whose
// source has none. FileChangeLines and ParseFileChange carry the change to the record and back.
constexpr char kMakeWord[] = "MAKE";
constexpr char kMoveWord[] = "MOVE";
constexpr char kPlaceWord[] = "PLACE";
constexpr char kAsideWord[] = "ASIDE";
constexpr char kFileWord[] = "FILE";

bool Exists(const std::string& dir, const std::string& name) {
  return platform::FileExists(dir + name);
}

// The host names of a move: its source as found, its target as found in any
// letter case or, for a PLACE, exactly as named.
std::string SourceHost(const std::string& dir, const FileMove& move) {
  return platform::HostPath(dir + move.from);
}
std::string TargetHost(const std::string& dir, const FileMove& move) {
  return move.exact ? platform::EntryHostPath(dir, move.to)
                    : platform::HostPathForCreate(dir + move.to);
}

// After a PLACE: the target's name in other letter cases, a stale file that
// readers matching names in any case would find instead, as the area's held
// listing has them (taken, on a night that makes the base, by the look for
// one made meanwhile, just before the change).
void ErasePlacedCases(const std::string& dir, const FileChange& change) {
  for (const FileMove& move : change.moves) {
    if (move.exact) platform::EraseHeldOtherLetterCases(TargetHost(dir, move));
  }
}

// The identity of a file of the area; a file of a table open in any slot is
// read through the engine's open of it, which may be the only open the host
// allows (a table held exclusively).
bool IdentifyAreaFile(const std::string& dos_name, FileIdentity* out) {
  const std::string host = platform::HostPath(dos_name);
  // The search below selects slot after slot, so the caller's slot is kept here and selected again
  // before either way of reading the identity.
  const int current = tables::CurrentSlot();
  platform::Handle held = platform::kNoHandle;
  for (int slot = 1; slot <= tables::kMaxSlot && held == platform::kNoHandle; ++slot) {
    tables::SelectSlot(slot);
    platform::Handle dbf = platform::kNoHandle, dbt = platform::kNoHandle;
    if (!tables::CurrentTableFiles(&dbf, &dbt)) continue;
    for (platform::Handle h : {dbf, dbt}) {
      if (h != platform::kNoHandle && platform::Fs().SameFile(h, host)) held = h;
    }
  }
  tables::SelectSlot(current);
  return held != platform::kNoHandle ? IdentifyOpenFile(held, out) : IdentifyFile(dos_name, out);
}

// A file that is missing or cannot be identified counts as a different file, so RollForward goes
// on to try a move's target when its source is gone.
bool Is(const std::string& dos_name, const FileIdentity& identity) {
  FileIdentity found;
  return IdentifyAreaFile(dos_name, &found) && found == identity;
}

std::string HostText() {
  const std::string& text = platform::LastHostError().text;
  return text.empty() ? "" : " (" + text + ")";
}

bool SyncDirectory(const std::string& dir, std::string* problem) {
  if (platform::Fs().SyncDirectory(platform::HostPath(dir))) return true;
  *problem = "the directory cannot be flushed" + HostText();
  return false;
}

}  // namespace

bool EraseAsideNames(const std::string& dir, const FileChange& change, std::string* problem) {
  const std::vector<std::string> asides = NamesPresent(dir, change.asides);
  if (asides.empty()) return true;
  for (const std::string& name : asides) platform::EraseFile(dir + name);
  // The erase calls' own results are not used; what counts is whether a name is still there
  // afterwards. One that stays ends the check before the flush.
  for (const std::string& name : asides) {
    if (Exists(dir, name)) {
      *problem = name + " cannot be erased yet" + HostText();
      return false;
    }
  }
  return SyncDirectory(dir, problem);
}

// Moves keep their order, because RollForward replays them as listed. RecordWord keeps a name one
// word: "C D" is written C%20D. A change whose identities were not yet taken gives no FILE lines.
std::vector<std::string> FileChangeLines(const FileChange& change) {
  std::vector<std::string> lines;
  for (const std::string& name : change.made) {
    lines.push_back(std::string(kMakeWord) + " " + RecordWord(name));
  }
  for (const FileMove& move : change.moves) {
    lines.push_back(std::string(move.exact ? kPlaceWord : kMoveWord) + " " + RecordWord(move.from) +
                    " " + RecordWord(move.to));
  }
  for (const std::string& name : change.asides) {
    lines.push_back(std::string(kAsideWord) + " " + RecordWord(name));
  }
  for (const auto& [name, identity] : change.identities) {
    lines.push_back(std::string(kFileWord) + " " + RecordWord(name) + " " +
                    IdentityWords(identity));
  }
  return lines;
}

bool ParseFileChange(const std::vector<std::string>& lines, FileChange* out) {
  // Filled apart from *out, so a bad line anywhere leaves the caller's change as it was.
  FileChange change;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = RecordWords(line);
    // Runs parallel to words, so names[1] is the decoded words[1]; entry 0, the keyword's place,
    // stays empty. "PLACE C%20D E" thus becomes a move from "C D" to "E" with exact set.
    std::vector<std::string> names(words.size());
    for (size_t i = 1; i < words.size(); ++i) {
      if (!RecordWordText(words[i], &names[i])) return false;
    }
    if (words[0] == kMakeWord && words.size() == 2) {
      change.made.push_back(names[1]);
    } else if ((words[0] == kMoveWord || words[0] == kPlaceWord) && words.size() == 3) {
      change.moves.push_back({names[1], names[2], words[0] == kPlaceWord});
    } else if (words[0] == kAsideWord && words.size() == 2) {
      change.asides.push_back(names[1]);
    } else if (words[0] == kFileWord && words.size() == 4) {
      FileIdentity identity;
      if (!ParseIdentityWords(words[2], words[3], &identity)) return false;
      // A second FILE line for the same name replaces the first.
      change.identities[names[1]] = identity;
    } else {
      return false;
    }
  }
  *out = std::move(change);
  return true;
}

namespace {

template <typename T>
bool Among(const T& item, const std::vector<T>& items) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

template <typename T>
void AddOnce(const std::vector<T>& more, std::vector<T>* items) {
  for (const T& item : more) {
    if (!Among(item, *items)) items->push_back(item);
  }
}

}  // namespace

bool NamesOnly(const FileChange& change, const FileChange& own) {
  for (const std::string& name : change.made) {
    if (!Among(name, own.made)) return false;
  }
  for (const FileMove& move : change.moves) {
    if (!Among(move, own.moves)) return false;
  }
  for (const std::string& name : change.asides) {
    if (!Among(name, own.asides)) return false;
  }
  for (const auto& [name, identity] : change.identities) {
    if (!Among(name, change.made)) return false;
  }
  return true;
}

FileChange UnionOf(const std::vector<FileChange>& changes) {
  FileChange all;
  for (const FileChange& change : changes) {
    AddOnce(change.made, &all.made);
    AddOnce(change.moves, &all.moves);
    AddOnce(change.asides, &all.asides);
  }
  return all;
}

std::string EarlierAsideName(const std::string& target) { return target + ".OLD"; }

FileChange WithEarlierAsides(FileChange own) {
  for (const FileMove& move : own.moves) AddOnce({EarlierAsideName(move.to)}, &own.asides);
  return own;
}

std::vector<std::string> MadeAndAsideNames(const FileChange& change) {
  std::vector<std::string> names = change.made;
  AddOnce(change.asides, &names);
  return names;
}

void AddMove(FileChange* change, const std::string& from, const std::string& to, bool exact) {
  change->moves.push_back({from, to, exact});
  // Listed together with the move, so the record already names the aside before a rename can leave
  // it: a move of A.NEW over A lists A.OLD.
  change->asides.push_back(platform::AsideName(to));
}

std::vector<std::string> NamesPresent(const std::string& dir,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> present;
  // The names of this program's changes, made by it in upper case: looked up
  // without listing the directory again for each.
  for (const std::string& name : names) {
    if (platform::Fs().Exists(platform::OwnNameHostPath(dir, name))) present.push_back(name);
  }
  return present;
}

bool CreateMadeFiles(const std::string& dir, const FileChange& change, int* dos_error) {
  std::vector<std::string> created;
  // Own names, made here in upper case: created by exactly that name, or
  // refused where the area's held listing had one in another letter case.
  for (const std::string& name : change.made) {
    platform::Handle h = platform::kNoHandle;
    const int error = platform::Fs().CreateNew(platform::OwnNameHostPath(dir, name), &h);
    if (error != platform::kDosOk) {
      if (dos_error != nullptr) *dos_error = error;
      for (const std::string& own : created) platform::EraseFile(dir + own);
      platform::Fs().SyncDirectory(platform::HostPath(dir));
      return false;
    }
    platform::Fs().Close(h);
    created.push_back(name);
  }
  return true;
}

bool IdentifyMadeFiles(const std::string& dir, FileChange* change, std::string* problem) {
  for (const std::string& name : change->made) {
    FileIdentity identity;
    if (!IdentifyAreaFile(dir + name, &identity)) {
      *problem = name + " cannot be read" + HostText();
      return false;
    }
    // When a later file cannot be read, the identities taken before it remain in the change.
    change->identities[name] = identity;
  }
  return true;
}

bool IsChangeFile(const std::string& dir, const FileChange& change, const std::string& name) {
  const auto identity = change.identities.find(name);
  return identity != change.identities.end() && Exists(dir, name) &&
         Is(dir + name, identity->second);
}

bool RollBack(const std::string& dir, const FileChange& change, std::string* problem) {
  for (const std::string& name : NamesPresent(dir, change.made)) platform::EraseFile(dir + name);
  // Looked up again, since a failed erase shows only as a name still there. Names already gone are
  // no error, so an undo cut short can simply be run again.
  const std::vector<std::string> staying = NamesPresent(dir, change.made);
  if (!staying.empty()) {
    *problem = staying.front() + " cannot be erased" + HostText();
    return false;
  }
  return SyncDirectory(dir, problem);
}

bool MovesToMake(const std::string& dir, const FileChange& change,
                 std::vector<const FileMove*>* to_make, std::string* problem) {
  // Every move looked at before any is made. Each source was flushed, and
  // its name with it, before the commit point, and nothing of this program
  // erases it: a source gone was moved, whatever its target holds now (a
  // record appended since by another node is that node's append). One whose
  // source stands as another file and whose target is not the file named
  // either leaves the area as it stands: a move made then could put a new
  // table beside an old memo file.
  to_make->clear();
  for (const FileMove& move : change.moves) {
    const auto identity = change.identities.find(move.from);
    if (identity == change.identities.end()) {
      *problem = "the record names no identity of " + move.from;
      return false;
    }
    if (!Exists(dir, move.from)) continue;  // made before
    if (Is(dir + move.from, identity->second)) {
      to_make->push_back(&move);
    } else if (!Is(dir + move.to, identity->second)) {
      *problem = "neither " + move.from + " nor " + move.to + " is the file the record names";
      return false;
    }  // else made before, and the source's name taken since by another file
  }
  return true;
}

bool RollForward(const std::string& dir, const FileChange& change, std::string* problem) {
  std::vector<const FileMove*> to_make;
  if (!MovesToMake(dir, change, &to_make, problem)) return false;
  for (const FileMove* move : to_make) {
    if (!platform::Fs().Rename(SourceHost(dir, *move), TargetHost(dir, *move))) {
      *problem = move->from + " cannot be renamed to " + move->to + HostText();
      return false;
    }
  }
  if (!SyncDirectory(dir, problem)) return false;
  ErasePlacedCases(dir, change);
  return true;
}

bool MakeMoves(const std::string& dir, const FileChange& change, std::string* problem) {
  std::vector<std::pair<std::string, std::string>> hosts;
  for (const FileMove& move : change.moves) {
    hosts.emplace_back(SourceHost(dir, move), TargetHost(dir, move));
  }
  // Stops at the first failure and takes no rename back; RollForward later recognises the moves
  // made by their identities.
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (!platform::Fs().Rename(hosts[i].first, hosts[i].second)) {
      *problem = change.moves[i].from + " cannot be renamed to " + change.moves[i].to + HostText();
      return false;
    }
  }
  if (!SyncDirectory(dir, problem)) return false;
  ErasePlacedCases(dir, change);
  return true;
}

RecordFound ReadChangeRecord(const std::string& dir, const RecordKind& kind, const FileChange& own,
                             CommitRecord* record, FileChange* change, std::string* why) {
  const RecordFound found = ReadCommitRecord(dir, kind, record, why);
  if (found != RecordFound::kWhole) return found;
  if (!ParseFileChange(record->lines, change)) {
    *why = "lines";
  } else if (!NamesOnly(*change, own)) {
    *why = "names not its kind's";
  } else {
    return RecordFound::kWhole;
  }
  *change = {};  // torn: nothing it names is touched
  return RecordFound::kTorn;
}

void LogTornRecord(const std::string& dir, const RecordKind& kind, const std::string& why) {
  LOGIT(kLogLevel, "* " + dir + kind.name + " is no whole commit record (" + why +
                       "): erased, nothing it names touched");
}

CommitRecord ChangeRecord(RecordState state, const FileChange& change) {
  return {state, FileChangeLines(change)};
}

bool WriteMadeFile(const std::string& dos_name, const TextPieces& pieces) {
  platform::FileSystem& fs = platform::Fs();
  platform::Handle h = platform::kNoHandle;
  if (fs.Open(platform::HostPath(dos_name), platform::OpenMode::kReadWrite, &h) !=
      platform::kDosOk) {
    return false;
  }
  int64_t offset = 0;
  // Each piece goes where the last one ended: pieces of 3 and 5 bytes land at offsets 0 and 3 and
  // leave offset at 8. An empty piece writes nothing and counts as success.
  const auto put = [&fs, h, &offset](std::string_view piece) {
    if (!piece.empty() && !fs.WriteAt(h, offset, piece.data(), piece.size())) return false;
    offset += static_cast<int64_t>(piece.size());
    return true;
  };
  // Emptied first, so that a longer earlier text leaves no tail behind a shorter one.
  bool ok = fs.Truncate(h, 0) && pieces(put);
  ok = ok && fs.Sync(h);
  fs.Close(h);
  return ok;
}

bool WriteMadeFile(const std::string& dos_name, const std::string& bytes) {
  return WriteMadeFile(
      dos_name, [&bytes](const std::function<bool(std::string_view)>& put) { return put(bytes); });
}

void UndoChange(const std::string& dir, const RecordKind& kind, const FileChange& change) {
  std::string problem;
  // The record goes last: erased while a made file remained, it would leave nothing to tell the
  // next settling which names to erase.
  if (RollBack(dir, change, &problem)) EraseCommitRecord(dir, kind);
}

bool CommitChange(const std::string& dir, const RecordKind& kind, const FileChange& change,
                  const char* operation) {
  if (WriteCommitRecord(dir, kind, ChangeRecord(RecordState::kCommitted, change))) return true;
  CommitRecord standing;
  // A failed write may still have left a whole COMMITTED record. Undoing then would erase files
  // that record promises to move, so the run ends here instead; a record still BEGUN leads to the
  // undo below.
  if (ReadCommitRecord(dir, kind, &standing) == RecordFound::kWhole &&
      standing.state == RecordState::kCommitted) {
    tables::FailWrite(operation, dir + kind.name);
  }
  UndoChange(dir, kind, change);
  return false;
}
