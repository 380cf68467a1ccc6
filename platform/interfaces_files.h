#pragma once
// The interface definitions as ifupdown reads them at boot: <sysroot>etc/network/interfaces and the
// files its "source" and "source-directory" lines include (shell patterns; a relative path starts
// from the including file's folder, an absolute one is taken under the system root). This is the
// check "ifquery -i" makes, for a root that is not the running system too.

#include <string>
#include <vector>

namespace qor {

class CInterfacesFiles {
 public:
  // Reads the files now. sysroot: "/" in the programs, a temporary folder in tests; ends in "/".
  explicit CInterfacesFiles(std::string sysroot);

  // Every file read, in ifupdown's order; a file included again is not read twice.
  const std::vector<std::string>& Files() const { return files_; }
  // True when a file at path (a full path under the root) would be read, whether it exists yet or
  // not: a "source" pattern matches it, or a "source-directory" folder holds it under a name of
  // letters, digits, "_" and "-".
  bool Reads(const std::string& path) const;
  // The file of each "iface <name> inet" definition, in reading order; ifupdown needs exactly one.
  std::vector<std::string> Definitions(const std::string& interfaceName) const;

  // The lines of an interfaces file with continued lines (a "\" at the end) joined; comment lines
  // stay as they are.
  static std::vector<std::string> LogicalLines(const std::string& text);

 private:
  struct Include {
    std::string pattern;  // a full path pattern under the root
    bool folder = false;  // source-directory
  };
  void Read(const std::string& path, int depth);
  std::string UnderRoot(const std::string& from, const std::string& pathPattern) const;

  std::string sysroot_;
  std::vector<std::string> files_;
  std::vector<Include> includes_;
};

// The words of one line of an interfaces file, split at blanks and tabs.
std::vector<std::string> InterfacesLineWords(const std::string& line);

}  // namespace qor
