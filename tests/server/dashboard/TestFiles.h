#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vistrel::server::test {

// The whole file (empty when it cannot be read).
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vistrel::server::test
