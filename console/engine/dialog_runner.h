#pragma once
// How command handlers run the console's modal dialogs: the program calls exec(), tests fill the
// fields and choose the result. The engine only passes dialogs through; it never builds one.

class QDialog;

namespace qor {

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // Runs dialog modally; its result code (QDialog::Accepted or QDialog::Rejected).
  virtual int Exec(QDialog& dialog) = 0;
};

}  // namespace qor
