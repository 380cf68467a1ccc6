#pragma once
// A fresh program folder for one test: QOR_HOME points at it while the object lives.

#include <string>

namespace qor::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Reads a whole file; empty when missing.
std::string ReadFileBytes(const std::string& path);

}  // namespace qor::test
