// The preview: the area table read as the check reads it, and for each area
// the D, L and R decisions taken from the area's files as they stand, or as
// the settling of a torn tail would leave them.
#include "run/dry_run_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_cursor.h"
#include "areas/area_files.h"
#include "areas/area_path.h"
#include "areas/area_recovery.h"
#include "areas/load_record.h"
#include "library/run_context.h"
#include "library/string_helpers.h"
#include "library/system_fields.h"
#include "library/system_tables.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/program.h"
#include "run/area_stop_texts.h"
#include "run/preview_report.h"
#include "run/read_only_open.h"
#include "run/run_modes.h"
#include "tables/fault_kinds.h"
#include "tables/table_check.h"
#include "transfer/load_decision.h"
#include "transfer/stored_message.h"
#include "upkeep/age_purge.h"
#include "upkeep/trim_decision.h"

namespace {

// Opens the table for reading (run/read_only_open.h); false when it is
// missing or cannot be opened.
bool OpenedForReading(tables::TableCheck* table, const std::string& dos_name) {
  int error = 0;
  return OpenForReading(table, dos_name, &error) == tables::CheckOpen::kOpen;
}

std::string FieldOf(const tables::TableCheck& table, long n, const char* field) {
  std::string bytes;
  return table.FieldBytes(n, field, &bytes) ? bytes : std::string();
}

// A numeric field as the engine reads it (a blank field is 0).
double NumberOf(const tables::TableCheck& table, long n, const char* field) {
  const std::string text = TrimBoth(FieldOf(table, n, field));
  return text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
}

// MAXDAYS as GETPATH takes it of the area table.
double AgeLimitOf(const tables::TableCheck& areas, long n) {
  const int index = areas.layout().FieldIndex("MAXDAYS");
  if (index < 0) return 0;
  return ::AgeLimitOf(areas.layout().fields[static_cast<size_t>(index)].type,
                      NumberOf(areas, n, "MAXDAYS"));
}

// A fault of a base that every open of it meets: the passes stop in the area.
bool EndsEveryOpen(const tables::TableFault& fault) {
  const tables::FaultKind* kind = tables::FaultKindOf(fault.what);
  return kind != nullptr && kind->ends_every_open;
}

struct Jobs {
  bool del = false;
  bool load = false;
  bool trim = false;
};

class AreaPreviewer {
 public:
  AreaPreviewer(const Jobs& jobs, const platform::LocalTime& start) : jobs_(jobs), start_(start) {}

  AreaPreview Preview(long number, const std::string& ckpath, const std::string& desc, double max,
                      double maxdays) {
    AreaPreview a;
    a.area = number;
    a.path = ckpath;
    a.desc = desc;
    a.max = max;
    a.maxdays = maxdays;
    a.del = jobs_.del;
    a.load = jobs_.load;
    a.trim = jobs_.trim;
    if (!platform::Fs().IsDirectory(platform::EntryHostPath(ckpath, ""))) {
      a.stops = true;
      a.why = DirectoryMissingText();
      return a;
    }
    if (!Settled(ckpath, &a)) return a;
    Base base;
    ReadBase(ckpath, &base, &a);
    if (a.stops) return a;
    a.records = base.records;
    std::vector<StoredMessageFile> files = ListStoredMessages(ckpath);
    const bool erasable = files.empty() || StoredMessagesTaken(ckpath);
    if (jobs_.del) {
      // D erases every one but those the host cannot open by their names,
      // which L then finds.
      const auto unopenable = std::stable_partition(
          files.begin(), files.end(), [](const StoredMessageFile& f) { return f.openable; });
      a.erase = static_cast<long>(unopenable - files.begin());
      a.erase_refused = !erasable;
      if (erasable) files.erase(files.begin(), unopenable);  // D comes first
    }
    std::vector<std::string> loaded_headers;
    if (jobs_.load) PreviewLoad(ckpath, files, erasable, &a, &loaded_headers);
    if (jobs_.trim) PreviewTrim(ckpath, base, loaded_headers, &a);
    return a;
  }

 private:
  struct Base {
    tables::TableCheck table;
    bool open = false;
    long records = 0;
  };

  // What a pass settles or meets first. False when the area is not
  // predicted further: a commit record to settle (the settling decides what
  // the files hold), or files no record names where the base is missing
  // (every pass leaves the area alone). Files no record names beside a
  // whole base are noted and the area predicted as ever.
  static bool Settled(const std::string& ckpath, AreaPreview* a) {
    const AreaPlan plan = PlanArea(ckpath);
    if (plan.left_alone) {
      a->left_alone = true;
      a->why = plan.why;
      return false;
    }
    for (const RecordPlan& record : plan.records) {
      a->first.push_back(
          {"commit-record", record.file,
           std::string("an interrupted change (") + record.kind->kind +
               ") that the first pass to take the area up settles: " + record.action});
    }
    if (!plan.records.empty()) {
      a->waits = true;
      a->why = "the area's prediction waits for the settling of its commit records";
      return false;
    }
    for (const std::string& name : plan.unclaimed) {
      a->first.push_back(
          {"unclaimed", ckpath + name, "named by no commit record: left as it is, one log line"});
    }
    for (const std::string& name : plan.blocking) {
      a->cant_pack += (a->cant_pack.empty() ? "" : ", ") + name;
    }
    if (!a->cant_pack.empty()) {
      a->cant_pack += std::string(plan.blocking.size() == 1 ? " stands" : " stand") +
                      " under the trim's own names, named by no commit record; vadizod --repair "
                      "AREA sets " +
                      (plan.blocking.size() == 1 ? "it" : "them") + " aside";
    }
    return true;
  }

  // The base as the passes' open would leave it: a torn tail cut back, a
  // missing base made from the template (empty). A base that cannot be made,
  // opened or read stops the run's work in the area (a->stops).
  static void ReadBase(const std::string& ckpath, Base* base, AreaPreview* a) {
    const std::string name = ckpath + kBaseDbf;
    if (!platform::FileExists(name)) {
      if (!platform::Fs().MayEraseIn(platform::EntryHostPath(ckpath, ""))) {
        a->stops = true;
        a->why = BaseCannotBeMadeText();
        return;
      }
      a->first.push_back({"new-base", name, "made from the template, with no record"});
      return;
    }
    int error = 0;
    if (OpenForReading(&base->table, name, &error) != tables::CheckOpen::kOpen) {
      a->stops = true;
      a->why = name + ": " + BaseCannotBeOpenedText(error);
      return;
    }
    for (const tables::TableFault& fault : base->table.Inspect(true, LoadGroupCover(ckpath))) {
      const std::string file = fault.in_memo ? tables::MemoNameOf(name) : name;
      if (EndsEveryOpen(fault)) {
        a->stops = true;
        a->why = file + ": " + fault.text;
        return;
      }
      a->first.push_back(
          {fault.what, file,
           fault.what == tables::kTornTailFault ? "settled first: " + fault.text : fault.text});
    }
    base->open = true;
    base->records = base->table.records();
  }

  void PreviewLoad(const std::string& ckpath, const std::vector<StoredMessageFile>& files,
                   bool erasable, AreaPreview* a, std::vector<std::string>* headers) {
    for (const StoredMessageFile& file : files) {
      const std::string name = ckpath + file.name;
      if (!file.openable) {
        a->unloaded.push_back({name, "unopenable"});
        continue;
      }
      if (!erasable) {
        a->unloaded.push_back({name, "cannot-erase"});
        continue;
      }
      MessageRecord record;
      int64_t size = 0;
      const LoadChoice choice = DecideStoredMessage(file, Context().SEENBY, &record, &size);
      if (choice != LoadChoice::kLoad) {
        a->unloaded.push_back({name, UnloadedWord(choice)});
        continue;
      }
      ++a->load_messages;
      a->load_bytes += size;
      headers->push_back(std::move(record.header));
    }
  }

  // The R pass's decision on the base as the earlier passes would leave it:
  // the records now, and after them those the L pass would append today.
  void PreviewTrim(const std::string& ckpath, const Base& base,
                   const std::vector<std::string>& loaded, AreaPreview* a) const {
    const long records = base.records;
    TrimFacts facts;
    facts.msg_cnt = records + static_cast<long>(loaded.size());
    facts.max = a->max;
    facts.maxdays = a->maxdays;
    facts.start = ClockDate(start_);
    // The date the base has now, as the run's guard takes it: before the
    // run's own writes (a torn tail's cut, the appends) date it today.
    int year_byte = 0, month = 0, day = 0;
    if (base.open && base.table.LastUpdate(&year_byte, &month, &day)) {
      facts.has_update_date = TableUpdateDate(year_byte, month, day, &facts.update_date);
    }
    const tables::TableCheck* table = &base.table;
    facts.header_of = [table, records, &loaded](long n) {
      if (n > records) return loaded[static_cast<size_t>(n - records - 1)];
      std::string bytes;
      return table->FieldBytes(n, "HEADER", &bytes) ? bytes : std::string();
    };
    facts.marked = [table](long n) { return table->Marked(n); };
    // The records L would append are not marked: only the base's are read.
    facts.marked_in = [table, records](long first, long last) {
      return table->MarkedCount(first, std::min(last, records));
    };
    ReadAreaFileFacts(ckpath, &facts);
    a->decision = DecideTrim(std::move(facts));
    // As the R pass takes it: records that have lost their memos stop the
    // trim before anything changes; files under the trim's own names keep
    // it from compacting.
    if (a->decision.trim && base.open && base.table.HasMemoFile() &&
        !base.table.damaged().empty()) {
      a->trim_stops = ckpath + kBaseDbt + ": " + DamagedRecordsStopTrimText();
    }
    if (!a->decision.trim) a->cant_pack.clear();
    if (!a->cant_pack.empty()) a->decision.can_pack = false;
  }

  Jobs jobs_;
  platform::LocalTime start_;
};

}  // namespace

int DRY_RUN(const std::string& word, bool have_word, bool json) {
  if (!CHOOSE_MODES(word, have_word)) {
    std::fprintf(stderr, "vadizod: no run mode in the word: %s\n", word.c_str());
    return platform::kExitNoRun;
  }
  RunContext& run = Context();
  Jobs jobs;
  jobs.del = run.KILLFIDO;
  jobs.load = run.LOAD;
  jobs.trim = run.RENUM;
  const std::string letters = ChosenLetters();
  PreviewReport report(json);
  tables::TableCheck areas;
  const std::string area_table = std::string(kAreaTable) + ".dbf";
  if (!OpenedForReading(&areas, area_table)) {
    std::fprintf(stderr, "vadizod: %s cannot be read (vadizod --check says more)\n",
                 area_table.c_str());
    return platform::kExitNoRun;
  }
  areas.Inspect(false);
  // A field the run needs that a system table lacks ends every run at its
  // start: nothing of the areas would be done.
  bool ends_at_start = false;
  const auto ends_run = [&](const char* table, const tables::TableCheck& check,
                            const std::string& file) {
    for (const FieldFinding& finding : FieldFindings(table, check.layout())) {
      if (finding.field->optional) continue;
      report.EndsAtStart(file, finding.text);
      ends_at_start = true;
    }
  };
  tables::TableCheck config;
  const std::string config_table = std::string(kConfigTable) + ".dbf";
  if (OpenedForReading(&config, config_table)) {
    config.Inspect(false);
    if (!config.layout().fields.empty()) ends_run(kConfigTable, config, config_table);
  }
  if (!areas.layout().fields.empty()) ends_run(kAreaTable, areas, area_table);
  config.Close();
  if (ends_at_start) return report.Summary(0, letters);
  struct AreaRow {
    std::string path, desc;
    double max, maxdays;
  };
  std::vector<AreaRow> rows;
  for (long n = 1; n <= areas.records(); ++n) {
    rows.push_back({AreaPath(FieldOf(areas, n, "PATH")), TrimBoth(FieldOf(areas, n, "MSGDESC")),
                    MaximumOf(NumberOf(areas, n, "MAXMSGS")), AgeLimitOf(areas, n)});
  }
  areas.Close();
  AreaPreviewer previewer(jobs, platform::Time().Now());
  for (size_t i = 0; i < rows.size(); ++i) {
    const AreaRow& row = rows[i];
    run.SEENBY = platform::FileExists(row.path + kSeenByMarker);
    report.Add(
        previewer.Preview(static_cast<long>(i) + 1, row.path, row.desc, row.max, row.maxdays));
    platform::StopIfRequested();
  }
  return report.Summary(static_cast<long>(rows.size()), letters);
}
