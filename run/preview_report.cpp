// Writing what the preview says: text lines or JSON lines.
#include "run/preview_report.h"

#include <cstdio>
#include <string>

#include "library/number_text.h"
#include "platform/program.h"
#include "run/check_report.h"
#include "upkeep/age_purge.h"

namespace {

// Takes a double, so an integer count passed in is converted and stays exact only up to 2^53.
std::string Num(double n) { return NumberPlain(n); }

// Flushes after each line, so a program reading through a pipe gets an area's line as soon as it
// is written instead of when the buffer fills.
void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// These words go into the JSON as they stand and into the text form's "(by count)", so changing
// one changes both outputs. With no default case, a compiler that warns about unhandled
// enumerators can point here when a reason is added.
const char* WhyText(KillReason why) {
  switch (why) {
    case KillReason::kCount:
      return "count";
    case KillReason::kAge:
      return "age";
    case KillReason::kNone:
      break;
  }
  return "none";
}

// Returns nullptr, not a word, when nothing was refused; JsonTrim must test for it and write a
// JSON null.
const char* RefusalWord(AgeRefusal refusal) {
  switch (refusal) {
    case AgeRefusal::kClockBeforeBase:
      return "clock-before-base";
    case AgeRefusal::kNewestAhead:
      return "newest-ahead";
    case AgeRefusal::kNone:
      break;
  }
  return nullptr;
}

// Anything but kClockBeforeBase gets the second text, kNone included, so the caller has to rule
// out kNone first, as TextTrim does.
const char* RefusalText(AgeRefusal refusal) {
  return refusal == AgeRefusal::kClockBeforeBase
             ? "the clock is earlier than the base's last update"
             : "the newest record is dated more than a day ahead";
}

std::string Messages(long n) { return Num(n) + (n == 1 ? " stored message" : " stored messages"); }

// Whether the trim's pointers and records change: a trim with room to
// compact.
bool Changes(const TrimDecision& d) { return d.trim && d.can_pack; }

// Keeps what was decided apart from what would really change. With MSG_CNT 100, KILLNO 41 and no
// room to compact, "trim" is true and "killno" is 41, yet "kept" is 100, "users" is empty and the
// area pointer's new value repeats its old one.
std::string JsonTrim(const AreaPreview& a) {
  const TrimDecision& d = a.decision;
  std::string users = "[";
  if (Changes(d)) {
    for (const UserEntry& u : d.users) {
      // The string starts as "[", so a length above 1 means an entry is already there and a comma
      // is due.
      if (users.size() > 1) users += ",";
      // A purged user has no new pointer: "new" is null and NEWMESSAGE is left out.
      users += "{\"name\":" + JsonString(u.UPMY) + ",\"old\":" + Num(u.CURRMESSAG) +
               ",\"new\":" + (u.purged ? std::string("null") : Num(u.NEWMESSAGE)) +
               ",\"purged\":" + (u.purged ? "true" : "false") + "}";
    }
  }
  users += "]";
  const char* refusal = RefusalWord(d.age.refusal);
  std::string pointer = "null";
  if (d.area_file) {
    pointer = "{\"old\":" + Num(d.area_old) +
              ",\"new\":" + Num(Changes(d) ? d.area_new : d.area_old) + "}";
  }
  return "{\"records\":" + Num(static_cast<double>(d.MSG_CNT)) + ",\"max\":" + Num(a.max) +
         ",\"maxdays\":" + DaysText(a.maxdays) + ",\"trim\":" + (d.trim ? "true" : "false") +
         ",\"killno\":" + (d.trim ? Num(static_cast<double>(d.KILLNO)) : std::string("null")) +
         ",\"why\":" + JsonString(WhyText(d.why)) +
         ",\"kept\":" + Num(static_cast<double>(Changes(d) ? d.kept : d.MSG_CNT)) +
         ",\"can_pack\":" + (d.can_pack ? "true" : "false") +
         ",\"cant_pack\":" + (a.cant_pack.empty() ? std::string("null") : JsonString(a.cant_pack)) +
         ",\"stops\":" + (a.trim_stops.empty() ? std::string("null") : JsonString(a.trim_stops)) +
         ",\"by_age\":" + Num(static_cast<double>(d.age.older)) +
         ",\"age_refusal\":" + (refusal == nullptr ? std::string("null") : JsonString(refusal)) +
         ",\"users\":" + users + ",\"area_pointer\":" + pointer + "}";
}

// Every area line carries the same keys whatever happened, with null where there is nothing to
// tell, so a reader can look a key up without testing for it first.
std::string JsonArea(const AreaPreview& a) {
  std::string first = "[";
  for (const PreviewNote& note : a.first) {
    if (first.size() > 1) first += ",";
    first += "{\"what\":" + JsonString(note.what) + ",\"file\":" + JsonString(note.file) +
             ",\"text\":" + JsonString(note.text) + "}";
  }
  first += "]";
  // An area that is left alone, waits or stops has no figures to give: records and the three jobs
  // become null, and only then is "why" filled in.
  const bool predicted = !a.left_alone && !a.waits && !a.stops;
  std::string del = "null";
  // Null means the job was not chosen or not predicted; a chosen job that found nothing still
  // writes an object with "erase" 0.
  if (a.del && predicted) {
    del =
        "{\"erase\":" + Num(a.erase) + ",\"refused\":" + (a.erase_refused ? "true" : "false") + "}";
  }
  std::string load = "null";
  if (a.load && predicted) {
    std::string unloaded = "[";
    for (const UnloadedMessage& m : a.unloaded) {
      if (unloaded.size() > 1) unloaded += ",";
      unloaded += "{\"file\":" + JsonString(m.file) + ",\"why\":" + JsonString(m.why) + "}";
    }
    load = "{\"messages\":" + Num(a.load_messages) +
           ",\"bytes\":" + Num(static_cast<double>(a.load_bytes)) + ",\"unloaded\":" + unloaded +
           "]}";
  }
  return "{\"type\":\"area\",\"area\":" + Num(a.area) + ",\"path\":" + JsonString(a.path) +
         ",\"desc\":" + JsonString(a.desc) +
         ",\"records\":" + (predicted ? Num(a.records) : "null") + ",\"first\":" + first +
         ",\"left_alone\":" + (a.left_alone ? "true" : "false") +
         ",\"waits\":" + (a.waits ? "true" : "false") +
         ",\"stops\":" + (a.stops ? "true" : "false") +
         ",\"why\":" + (predicted ? std::string("null") : JsonString(a.why)) +
         ",\"delete\":" + del + ",\"load\":" + load +
         ",\"trim\":" + (a.trim && predicted ? JsonTrim(a) : "null") + "}";
}

// Runs from the decision to its effect: the counts, the purge by age, then whatever prevents the
// trim, and only at the end the pointers. Each early return keeps back pointer lines for a change
// that would not take place.
void TextTrim(const AreaPreview& a) {
  const TrimDecision& d = a.decision;
  const std::string records = Num(static_cast<double>(d.MSG_CNT)) + " records, MAXMSGS " +
                              Num(a.max) +
                              (a.maxdays > 0 ? ", MAXDAYS " + DaysText(a.maxdays) : "");
  if (!d.trim) {
    WriteLine("  R: " + records + ": nothing trimmed");
  } else {
    // The kept figure is the decision's own even when the base cannot be compacted; the "cannot
    // compact" line further down then says that nothing would change.
    WriteLine("  R: " + records + ": records 2 to " + Num(static_cast<double>(d.KILLNO)) +
              " would go (by " + WhyText(d.why) + "), " + Num(static_cast<double>(d.kept)) +
              " kept");
  }
  // A refusal replaces the count of older records, since no purge by age follows from it. When age
  // was not asked about, neither line appears.
  if (d.age.asked && d.age.refusal != AgeRefusal::kNone) {
    WriteLine(std::string("  R: no purging by age: ") + RefusalText(d.age.refusal));
  } else if (d.age.asked) {
    WriteLine("  R: " + Num(d.age.older) + " older than MAXDAYS");
  }
  if (!a.trim_stops.empty()) {
    WriteLine("  R: stops: " + a.trim_stops);
    return;
  }
  // Lack of room matters only if there is something to trim, hence the test of d.trim. The general
  // wording stands in when cant_pack gives no reason of its own.
  if (d.trim && !d.can_pack) {
    WriteLine("  R: cannot compact (" +
              (a.cant_pack.empty()
                   ? std::string("too little room, or a last-read file that cannot be read")
                   : a.cant_pack) +
              "): nothing would change (\"Can't pack\")");
    return;
  }
  // Past this point the trim is wanted and can be compacted, the same condition as Changes(), so
  // the new pointers below are ones that would be written.
  if (!d.trim) return;
  for (const UserEntry& u : d.users) {
    WriteLine("  R: user " + u.UPMY + " " + Num(u.CURRMESSAG) + " -> " +
              (u.purged ? std::string("purged") : Num(u.NEWMESSAGE)));
  }
  if (d.area_file) WriteLine("  R: area pointer " + Num(d.area_old) + " -> " + Num(d.area_new));
}

// The three outcomes are tested in a fixed order and the first one ends the area. One that is both
// left alone and stopped shows only "left alone" here, while JsonArea writes both flags as true.
void TextArea(const AreaPreview& a) {
  WriteLine("area " + Num(a.area) + ": " + a.path + (a.desc.empty() ? "" : " (" + a.desc + ")"));
  for (const PreviewNote& note : a.first) WriteLine("  first: " + note.file + ": " + note.text);
  if (a.left_alone) {
    WriteLine("  left alone: " + a.why);
    return;
  }
  if (a.waits) {
    WriteLine("  waits: " + a.why);
    return;
  }
  if (a.stops) {
    WriteLine("  stops: " + a.why);
    return;
  }
  if (a.del) {
    // The count is printed even when erasing is refused, so the reader sees how many messages are
    // affected.
    if (a.erase_refused) {
      WriteLine("  D: " + Messages(a.erase) + ", none erased: they cannot be erased");
    } else {
      WriteLine("  D: would erase " + Messages(a.erase));
    }
  }
  if (a.load) {
    WriteLine("  L: would load " + Messages(a.load_messages) + ", " +
              Num(static_cast<double>(a.load_bytes)) + " bytes");
    for (const UnloadedMessage& m : a.unloaded) {
      // "high-water-mark" is compared as an exact word and is the one reason for which the file is
      // erased; any other reason is printed as given, with the file staying. JsonArea passes the
      // same word on unchanged.
      WriteLine("  L: " + m.file +
                (m.why == "high-water-mark" ? std::string(" erased unloaded: high-water mark")
                                            : " stays unloaded: " + m.why));
    }
  }
  if (a.trim) TextTrim(a);
}

}  // namespace

void PreviewReport::Add(const AreaPreview& area) {
  // An area counts once even if both its own stop and its trim's stop are set. The count is taken
  // before the form is chosen, so text and JSON end with the same status.
  if (area.stops || !area.trim_stops.empty()) ++stops_;
  if (json_) {
    WriteLine(JsonArea(area));
  } else {
    TextArea(area);
  }
}

// Counts as a stop although no area is involved, which makes Summary return the failing status
// even for 0 areas.
void PreviewReport::EndsAtStart(const std::string& file, const std::string& text) {
  ++stops_;
  if (json_) {
    WriteLine("{\"type\":\"start\",\"file\":" + JsonString(file) + ",\"text\":" + JsonString(text) +
              "}");
  } else {
    WriteLine("start: " + file + ": " + text);
  }
}

// Call it last, since the status depends on the stops gathered by Add and EndsAtStart. The number
// of areas is the caller's and is not checked against the calls to Add.
int PreviewReport::Summary(long areas, const std::string& word) {
  const int status = stops_ > 0 ? platform::kExitCheckFound : platform::kExitNormal;
  if (json_) {
    WriteLine("{\"type\":\"summary\",\"areas\":" + Num(areas) + ",\"word\":" + JsonString(word) +
              ",\"stops\":" + Num(stops_) + ",\"status\":" + Num(status) + "}");
  } else {
    // Stops with 0 areas can only come from the start, so they get their own wording. Word "DL", 3
    // areas and 2 stops give "Previewed DL for 3 areas: the run would stop in 2 areas and end with
    // status 1: nothing changed".
    WriteLine("Previewed " + word + " for " + Num(areas) + (areas == 1 ? " area" : " areas") +
              (stops_ > 0 && areas == 0 ? ": the run would end at its start with status 1"
               : stops_ > 0             ? ": the run would stop in " + Num(stops_) +
                                  (stops_ == 1 ? " area" : " areas") + " and end with status 1"
                            : std::string()) +
              ": nothing changed");
  }
  return status;
}
