#pragma once
// Starting the console with the system: the XDG autostart entry that runs it with "-1", so that
// billing starts by itself.

#include <string>

namespace qor {

class CAutoStartEntry {
 public:
  // sysroot: "/" in the program, a temporary folder in tests; ends in "/". There is no default, so a
  // test cannot reach /etc.
  explicit CAutoStartEntry(std::string sysroot);

  // <sysroot>etc/xdg/autostart/qormonitor.desktop
  std::string Path() const;
  // True when the entry exists with a non-empty Exec value.
  bool Present() const;
  // Writes the entry for the executable, creating its folder; false when it cannot be written or the
  // path holds a control character, which no desktop entry can carry.
  bool Write(const std::string& executablePath) const;
  // Removes the entry; true when it is gone (also when there was none).
  bool Remove() const;

  // The executable path as one quoted Exec argument under the Desktop Entry rules: inside double
  // quotes '"', '`', '$' and '\' get a backslash, then the value's own escaping doubles every
  // backslash, and '%' becomes "%%".
  static std::string QuoteExecArgument(const std::string& path);

 private:
  std::string sysroot_;
};

}  // namespace qor
