// What a run of jobs did in each area, for the night's own report
// (vadizod --json WORD): the passes tell it here as they go, and nobody
// listens unless that report was asked for. The area is THISAREA, its
// record number in MSGDEF.
#ifndef VADIZOD_LIBRARY_NIGHT_FACTS_H_
#define VADIZOD_LIBRARY_NIGHT_FACTS_H_

#include <cstdint>
#include <functional>
#include <string>

struct NightFacts {
  // The area taken up by a pass: CKPATH, CKDESC, MAX and MAXDAYS are set.
  std::function<void()> taken_up;
  // The base's records at the first open of the run, once settled.
  std::function<void(long records)> opened;
  // D: the stored messages listed and erased; refused when they could not
  // be (then none is).
  std::function<void(long listed, long erased, bool refused)> deleted;
  // L: a stored message loaded, of size bytes.
  std::function<void(int64_t size)> loaded;
  // L: a stored message not loaded (the preview's words for why:
  // "high-water-mark", "too-large", "unstorable", "unreadable",
  // "cannot-erase", "unopenable").
  std::function<void(const std::string& file, const std::string& why)> unloaded;
  // What a pass settled or met first in the area, in the preview's words
  // ("new-base", "torn-tail"), the file and what was done.
  std::function<void(const std::string& what, const std::string& file, const std::string& text)>
      met;
  // The area's work for the pass ended by a fault confined to it, or the
  // area left alone; why in the log's words.
  std::function<void(const std::string& why)> stopped;
  std::function<void(const std::string& why)> left_alone;
};

// The one sink of the run; its members are empty unless the report listens.
NightFacts& Night();

#endif  // VADIZOD_LIBRARY_NIGHT_FACTS_H_
