#pragma once
// The dialogs the engine runs. The shell implements this with its modal dialogs; tests script it. One
// method per dialog; each edits the values it is given and returns true when the operator confirmed.

#include <string>

namespace qor {

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // The URL-log extensions dialog (CUrlLogExtDlg): text holds the list as read from logext.txt (UTF-8,
  // CR LF between lines) and, on OK, the edited list.
  virtual bool RunUrlLogExtensions(std::string& text) = 0;
};

}  // namespace qor
