#pragma once
// How the shell's command handlers run the console's modal dialogs: the program calls exec(), tests
// fill the fields and choose the result.

class QDialog;

namespace qor {

class IModalRunner {
 public:
  virtual ~IModalRunner() = default;
  // Runs dialog modally; its result code (QDialog::Accepted or QDialog::Rejected).
  virtual int Exec(QDialog& dialog) = 0;
};

}  // namespace qor
