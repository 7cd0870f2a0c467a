// The area tests' fixture: a system directory with one area directory,
// AREA1, and its files put, read and looked for by name.
#ifndef VADIZOD_AREAS_AREAS_TEST_SUPPORT_H_
#define VADIZOD_AREAS_AREAS_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "library/library_test_support.h"

namespace testsupport {

class AreaDirTest : public SystemDirTest {
 protected:
  void SetUp() override {
    SystemDirTest::SetUp();
    std::filesystem::create_directory("AREA1");
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream("AREA1/" + name, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& name) {
    std::ifstream in("AREA1/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static bool Here(const std::string& name) { return std::filesystem::exists("AREA1/" + name); }
};

}  // namespace testsupport

#endif  // VADIZOD_AREAS_AREAS_TEST_SUPPORT_H_
