#pragma once
// The console's single document: no data of its own, only its title.

namespace qor {

class CQorMonitorDoc {
 public:
  static constexpr const char* kTitle = "Qor监视计费器";
  // The framework's new-document step: sets the title.
  bool OnNewDocument() { return true; }
  const char* Title() const { return kTitle; }
};

// The application title and the main window's title, by which setup and uninstall find the console.
constexpr const char* kAppTitle = "QorMonitor";
constexpr const char* kMainWindowTitle = "QorMonitor - Qor监视计费器";

}  // namespace qor
