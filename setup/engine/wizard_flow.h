#pragma once
// The setup wizard's page loop without widgets: which page follows which result, and the values
// the pages carry from one to the next.

#include <string>

namespace qor::setup {

enum class PageResult { Ok, Back, Cancel };

class WizardFlow {
 public:
  // Pages: 1 welcome, 2 mode, 3 edition, 4 program folder, 5 web folder, 6 progress, 7 adapters,
  // 8 program group, 9 finish; 0 once the wizard has ended.
  int Page() const { return page_; }
  bool Ended() const { return page_ == 0; }
  // Moves on from the current page. Back works on pages 2 to 5; on the others, and anywhere for
  // Cancel, the wizard ends. Page 6 ends it when the installation failed; page 7 skips page 8 on an
  // upgrade; page 9 always ends it.
  void Finish(PageResult result);

  // The values the pages carry (the folders as target paths, no trailing "/").
  int mode = 0;  // 0 new install, 1 upgrade
  int edition = 0;
  std::string programFolder = "/opt/qormonitor";
  std::string webFolder = "/opt/qorweb";
  std::string lanAddress = "192.168.0.1";

 private:
  int page_ = 1;
};

}  // namespace qor::setup
