// The night's own report gathers what the passes tell, area by area: the
// first pass's fault is the one an area stops with, a stop outweighs a
// left-alone area, the D pass's refusal counts what was listed. Once the
// report is gone, nothing listens any more.
#include "run/night_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "library/night_facts.h"
#include "library/run_context.h"
#include "upkeep/renum_pass.h"

namespace {

void TakeUp(long area, const std::string& path) {
  RunContext& run = Context();
  run.THISAREA = area;
  run.CKPATH = path;
  run.CKDESC = "Area " + std::to_string(area);
  Night().taken_up();
}

TEST(NightReportTest, EachAreasFactsFromThePassesAndNothingOnceItIsGone) {
  ResetRunContext();
  std::vector<std::string> lines;
  {
    NightReport report(true, true, false);
    TakeUp(1, "C:\\AREA1\\");
    Night().opened(3);
    Night().opened(9);  // a later pass's open: the records are the first open's
    Night().deleted(4, 0, true);
    Night().loaded(100);
    Night().loaded(50);
    TakeUp(2, "C:\\AREA2\\");
    Night().stopped("Error DBF/1002  Create error");
    Night().stopped("Error DBF/1001  Open error");  // the R pass's, after the L pass's
    Night().left_alone("a commit record to settle");
    TakeUp(3, "C:\\AREA3\\");
    Night().left_alone("TEMP.DBF could hold the base");
    Night().stopped("Error DBF/1012  Corruption detected");
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    report.Write("DL", 1);
    std::istringstream out(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  for (const char* part :
       {"\"area\":1", "\"records\":3", "\"delete\":{\"erase\":4,\"refused\":true}",
        "\"load\":{\"messages\":2,\"bytes\":150,"}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
  }
  EXPECT_NE(lines[1].find("\"stops\":true,\"why\":\"Error DBF/1002  Create error\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"left_alone\":false"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"left_alone\":true"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"stops\":true,\"why\":\"Error DBF/1012  Corruption detected\""),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3],
            "{\"type\":\"summary\",\"areas\":3,\"word\":\"DL\",\"stops\":2,\"status\":1}");
  // Gone: a pass that tells a fact now reaches nothing.
  EXPECT_FALSE(Night().taken_up);
  EXPECT_FALSE(Night().loaded);
  EXPECT_FALSE(TrimDecided());
}

}  // namespace
