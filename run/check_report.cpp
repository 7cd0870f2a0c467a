// Writing the findings of the check: text lines or JSON lines.
#include "run/check_report.h"

#include <cstdio>
#include <string>

#include "platform/program.h"

namespace {

// Zero or less becomes null, so area 0 (the system's own files) and record 0 (none) read as
// absent.
std::string JsonNumberOrNull(long n) { return n > 0 ? std::to_string(n) : "null"; }

// The caller decides presence, not emptiness: an area with an empty path gives "", a system
// finding gives null.
std::string JsonStringOrNull(const std::string& text, bool present) {
  return present ? JsonString(text) : "null";
}

// Flushed line by line, so findings already made reach a pipe or file even if the check stops
// later.
void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Six characters and the terminating null take 7 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void CheckReport::Add(const Finding& f) {
  ++findings_;
  if (json_) {
    WriteLine("{\"type\":\"finding\",\"what\":" + JsonString(f.what) + ",\"area\":" +
              JsonNumberOrNull(f.area) + ",\"path\":" + JsonStringOrNull(f.path, f.area > 0) +
              ",\"file\":" + JsonString(f.file) + ",\"record\":" + JsonNumberOrNull(f.record) +
              ",\"text\":" + JsonString(f.text) + "}");
    return;
  }
  // The text form leaves out the kind, path and record number, which only the JSON form carries.
  const std::string place = f.area > 0 ? "area " + std::to_string(f.area) : "system";
  WriteLine(place + ": " + f.file + ": " + f.text);
}

int CheckReport::Summary(long areas) {
  // Any finding, whatever its kind, decides the status.
  const int status = findings_ > 0 ? platform::kExitCheckFound : platform::kExitNormal;
  if (json_) {
    WriteLine("{\"type\":\"summary\",\"areas\":" + std::to_string(areas) + ",\"findings\":" +
              std::to_string(findings_) + ",\"status\":" + std::to_string(status) + "}");
  } else {
    const std::string found = findings_ == 0   ? "no finding"
                              : findings_ == 1 ? "1 finding"
                                               : std::to_string(findings_) + " findings";
    WriteLine("Checked the system and " + std::to_string(areas) +
              (areas == 1 ? " area: " : " areas: ") + found);
  }
  return status;
}
