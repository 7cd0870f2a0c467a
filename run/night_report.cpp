// Gathering what the passes tell (library/night_facts.h) into one preview
// object per area, and writing them.
#include "run/night_report.h"

#include <cstdio>

#include "library/night_facts.h"
#include "library/run_context.h"
#include "run/check_report.h"
#include "upkeep/renum_pass.h"

// Gathers one AreaPreview per area and writes them out with a closing summary line. The
// constructor hooks callbacks into the shared Night() and TrimDecided(); as the passes report,
// each callback files its facts through Current(), which picks the entry by the area number in
// Context(). The callbacks hold this object's address, so it must live until the passes are done,
// and Write comes after them.
NightReport::NightReport(bool del, bool load, bool trim) : del_(del), load_(load), trim_(trim) {
  NightFacts& night = Night();
  night.taken_up = [this] {
    const RunContext& run = Context();
    AreaPreview& a = Current();
    a.path = run.CKPATH;
    a.desc = run.CKDESC;
    a.max = run.MAX;
    a.maxdays = run.MAXDAYS;
  };
  night.opened = [this](long records) {
    // The records before the jobs: those at the run's first open.
    if (!opened_.insert(Context().THISAREA).second) return;
    Current().records = records;
  };
  night.deleted = [this](long listed, long erased, bool refused) {
    AreaPreview& a = Current();
    // With 40 listed and a refusal, 40 is kept whatever was erased.
    a.erase = refused ? listed : erased;
    a.erase_refused = refused;
  };
  night.met = [this](const std::string& what, const std::string& file, const std::string& text) {
    Current().first.push_back({what, file, text});
  };
  night.loaded = [this](int64_t size) {
    AreaPreview& a = Current();
    ++a.load_messages;
    a.load_bytes += size;
  };
  night.unloaded = [this](const std::string& file, const std::string& why) {
    Current().unloaded.push_back({file, why});
  };
  night.stopped = [this](const std::string& why) {
    AreaPreview& a = Current();
    if (a.stops) return;  // the first pass's fault
    a.stops = true;
    a.why = why;
  };
  night.left_alone = [this](const std::string& why) {
    AreaPreview& a = Current();
    // Both flags share why: a stop keeps its reason here, but a stop told after this one replaces
    // it.
    if (a.left_alone || a.stops) return;
    a.left_alone = true;
    a.why = why;
  };
  TrimDecided() = [this](const TrimDecision& decision) { Current().decision = decision; };
}

NightReport::~NightReport() {
  // Emptied because the callbacks would otherwise point at a destroyed object.
  Night() = NightFacts();
  TrimDecided() = nullptr;
}

AreaPreview& NightReport::Current() {
  const long number = Context().THISAREA;
  // The first fact told makes the entry, so an area nothing was told of is not counted.
  AreaPreview& a = areas_[number];
  a.area = number;
  a.del = del_;
  a.load = load_;
  a.trim = trim_;
  return a;
}

void NightReport::Write(const std::string& word, int status) const {
  PreviewReport report(true);
  long stops = 0;
  for (const auto& [number, area] : areas_) {
    // Counts stopped areas, not faults.
    stops += area.stops ? 1 : 0;
    report.Add(area);
  }
  std::printf("{\"type\":\"summary\",\"areas\":%ld,\"word\":%s,\"stops\":%ld,\"status\":%d}\n",
              static_cast<long>(areas_.size()), JsonString(word).c_str(), stops, status);
  std::fflush(stdout);
}
