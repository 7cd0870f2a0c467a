// The least a load can do, as the yardstick of the L pass benchmark: for each
// area directory given, read every stored message whole in the order of its
// number, append its bytes to one file per area and erase it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

long MessageNumber(const std::string& name) { return std::strtol(name.c_str(), nullptr, 10); }

bool IsStoredMessage(const std::filesystem::directory_entry& entry) {
  if (!entry.is_regular_file()) return false;
  std::string name = entry.path().filename().string();
  if (name.size() < 4 || name[0] == '.') return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".msg";
}

void LoadArea(const std::filesystem::path& dir) {
  std::vector<std::pair<long, std::filesystem::path>> messages;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (IsStoredMessage(entry)) {
      messages.emplace_back(MessageNumber(entry.path().filename().string()), entry.path());
    }
  }
  std::sort(messages.begin(), messages.end());
  std::ofstream out(dir / "ALL.OUT", std::ios::binary | std::ios::app);
  for (const auto& [number, path] : messages) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    std::filesystem::remove(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) LoadArea(argv[i]);
  return 0;
}
