// Reading the SDP fixtures of these tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace pc_test {

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PC_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces every occurrence of `from` (which must occur) in `text`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  bool found = false;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
    found = true;
  }
  if (!found) throw std::runtime_error("fixture lacks: " + from);
  return text;
}

}  // namespace pc_test
