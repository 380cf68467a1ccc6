#include "platform/interfaces_files.h"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <sstream>
#include <sys/stat.h>

#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
// Includes nest a few levels at most; the bounds keep a damaged or looping set of files finite.
constexpr int MAX_DEPTH = 8;
constexpr std::size_t MAX_FILES = 256;

bool IsComment(const std::vector<std::string>& words) { return words.empty() || words[0][0] == '#'; }

// The names run-parts (and so source-directory) takes: ^[a-zA-Z0-9_-]+$.
bool IsRunPartsName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A literal path as the start of a pattern: its own pattern characters are escaped.
std::string EscapePattern(const std::string& literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> Glob(const std::string& pattern, bool foldersOnly) {
  std::vector<std::string> found;
  glob_t g{};
  if (::glob(pattern.c_str(), foldersOnly ? GLOB_ONLYDIR : 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return found;
}

bool IsFile(const std::string& path, bool folder) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> InterfacesLineWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::vector<std::string> CInterfacesFiles::LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line, pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      pending += line;
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

CInterfacesFiles::CInterfacesFiles(std::string sysroot) : sysroot_(std::move(sysroot)) {
  Read(sysroot_ + "etc/network/interfaces", 0);
}

std::string CInterfacesFiles::UnderRoot(const std::string& from, const std::string& pathPattern) const {
  if (!pathPattern.empty() && pathPattern[0] == '/') return EscapePattern(sysroot_) + pathPattern.substr(1);
  return EscapePattern(FolderOf(from) + "/") + pathPattern;
}

void CInterfacesFiles::Read(const std::string& path, int depth) {
  if (depth > MAX_DEPTH || files_.size() >= MAX_FILES) return;
  if (std::find(files_.begin(), files_.end(), path) != files_.end()) return;
  SettingsReader reader(path, MAX_FILE_BYTES);
  if (!reader.Found()) return;
  files_.push_back(path);
  for (const auto& line : LogicalLines(reader.Bytes())) {
    const auto w = InterfacesLineWords(line);
    if (IsComment(w) || w.size() < 2) continue;
    if (w[0] == "source") {
      for (std::size_t i = 1; i < w.size(); ++i) {
        const std::string pattern = UnderRoot(path, w[i]);
        includes_.push_back({pattern, false});
        for (const auto& file : Glob(pattern, false)) {
          if (IsFile(file, false)) Read(file, depth + 1);
        }
      }
    } else if (w[0] == "source-directory") {
      const std::string pattern = UnderRoot(path, w[1]);
      includes_.push_back({pattern, true});
      for (const auto& folder : Glob(pattern, true)) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
          while (const dirent* d = ::readdir(dir)) {
            if (IsRunPartsName(d->d_name)) names.emplace_back(d->d_name);
          }
          ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
          if (IsFile(folder + "/" + name, false)) Read(folder + "/" + name, depth + 1);
        }
      }
    }
  }
}

bool CInterfacesFiles::Reads(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (const auto& include : includes_) {
    if (include.folder) {
      std::string pattern = include.pattern;
      while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
      if (IsRunPartsName(name) && ::fnmatch(pattern.c_str(), folder.c_str(), FNM_PATHNAME) == 0) return true;
    } else if (::fnmatch(include.pattern.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> CInterfacesFiles::Definitions(const std::string& interfaceName) const {
  std::vector<std::string> found;
  for (const auto& file : files_) {
    SettingsReader reader(file, MAX_FILE_BYTES);
    for (const auto& line : LogicalLines(reader.Bytes())) {
      const auto w = InterfacesLineWords(line);
      if (w.size() >= 3 && w[0] == "iface" && w[1] == interfaceName && w[2] == "inet") found.push_back(file);
    }
  }
  return found;
}

}  // namespace qor
