#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qor::test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qorhome.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
  if (const char* prev = std::getenv("QOR_HOME")) {
    previous_ = prev;
    hadPrevious_ = true;
  }
  ::setenv("QOR_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  if (hadPrevious_) {
    ::setenv("QOR_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("QOR_HOME");
  }
}

void TempHome::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempHome::Read(const std::string& name) const { return ReadFileBytes(File(name)); }

bool TempHome::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qor::test
