// What the preview (--dry-run) says of each area, and its two forms on the
// standard output: lines of text, or (--json) one JSON object per area and
// one for the summary, as tables/FORMAT.md describes.
#ifndef VADIZOD_RUN_PREVIEW_REPORT_H_
#define VADIZOD_RUN_PREVIEW_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "upkeep/trim_decision.h"

// Something a pass settles or meets before it decides anything in the area.
struct PreviewNote {
  std::string what;  // its kind in one word ("torn-tail", "commit-record", "new-base", ...)
  std::string file;  // the file's name as the program names it
  std::string text;
};

// A stored message the L pass would not load, and why.
struct UnloadedMessage {
  std::string file;
  std::string why;  // "too-large", "unreadable", "cannot-erase", "high-water-mark",
                    // "unstorable" (its text holds the memo's end mark 1Ah 1Ah),
                    // "unopenable" (the host cannot open it by its name)
};

struct AreaPreview {
  long area = 0;  // the record number in MSGDEF
  std::string path;
  std::string desc;
  std::vector<PreviewNote> first;  // settled or met first, in order
  // Left alone by every pass (files no commit record names), or the
  // prediction waits for a settling: what follows is then not predicted.
  bool left_alone = false;
  bool waits = false;
  // A fault confined to the area ends its work in each pass
  // (areas/area_faults.h): what follows is then not predicted.
  bool stops = false;
  std::string why;   // of left_alone, waits or stops
  long records = 0;  // the base's records after the settling, before the passes
  bool del = false;  // D chosen
  long erase = 0;    // the stored messages D would erase
  bool erase_refused = false;
  bool load = false;  // L chosen
  long load_messages = 0;
  int64_t load_bytes = 0;  // the stored messages' sizes
  std::vector<UnloadedMessage> unloaded;
  bool trim = false;  // R chosen
  TrimDecision decision;
  // Why a trim that has room cannot compact all the same (files under the
  // trim's own names that no record names); empty for the decision's own.
  std::string cant_pack;
  // Why R stops in the area once the earlier passes are done (a base
  // whose records have lost their memos waits for the repair); empty when
  // it does not.
  std::string trim_stops;
  double max = 0;
  double maxdays = 0;
};

class PreviewReport {
 public:
  explicit PreviewReport(bool json) : json_(json) {}
  void Add(const AreaPreview& area);
  // A fault of a system table that would end the run at its start, before
  // any area (a field the run needs missing).
  void EndsAtStart(const std::string& file, const std::string& text);
  // The summary; returns the exit status: 0, or 4 when the run would stop
  // in an area.
  int Summary(long areas, const std::string& word);

 private:
  bool json_;
  long stops_ = 0;  // the areas where the run would stop
};

#endif  // VADIZOD_RUN_PREVIEW_REPORT_H_
