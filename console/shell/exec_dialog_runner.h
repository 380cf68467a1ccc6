#pragma once

#include <QDialog>

#include "console/shell/modal_runner.h"

namespace qor {

// The program's dialog runner: each dialog runs modally with exec().
class CExecDialogRunner final : public IModalRunner {
 public:
  int Exec(QDialog& dialog) override { return dialog.exec(); }
};

}  // namespace qor
