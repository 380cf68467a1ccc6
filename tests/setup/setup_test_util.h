#pragma once
// Temporary system roots and small file helpers of the installer's tests.

#include <string>
#include <vector>

namespace qor::setup::test {

// A fresh folder (mktemp -d), removed with its tree when the object dies. Path() ends in "/".
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes bytes to path, making the missing folders; mode as given.
void PutFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string ReadAll(const std::string& path);
bool Exists(const std::string& path);
bool IsLink(const std::string& path);
// Every path under root (relative, folders ending in "/"), sorted; links are listed, not followed.
std::vector<std::string> ListTree(const std::string& root);
// Runs a shell command line and returns its standard output and error; exit code in *status.
std::string RunCapture(const std::string& command, int* status = nullptr);
// A shell word: the text in single quotes.
std::string ShellQuote(const std::string& text);

}  // namespace qor::setup::test
