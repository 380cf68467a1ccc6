#include "console/shell/console_lock.h"

#include <string>

#include "console/common/gbk.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/modal_runner.h"
#include "console/engine/qor_monitor_view.h"
#include "console/shell/console_settings.h"
#include "console/shell/lock_password_dlg.h"
#include "console/shell/unlock_dlg.h"

namespace qor {

// 64 characters of two bytes sum to between -16384 and 16256.
static_assert(UNLOCK_DIGEST_ADDEND >= 16385u && UNLOCK_DIGEST_ADDEND <= 0xFFFFFFFFu - 16384u,
              "no password may digest to 0, the value of a digest never set");

std::uint32_t UnlockDigest(std::string_view password) {
  std::uint32_t sum = UNLOCK_DIGEST_ADDEND;
  for (const char c : GbkFromUtf8(password)) {
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
  }
  return sum;
}

CConsoleLock::CConsoleLock(CQorMonitorView& view, CConsoleSettings& settings, IOperatorNotifier& notifier,
                           IModalRunner& dialogs, QWidget* parent)
    : view_(view), settings_(settings), notifier_(notifier), dialogs_(dialogs), parent_(parent) {}

void CConsoleLock::OnLockConsole() {
  if (view_.ConsoleLocked()) return;
  if (notifier_.Ask("是否确定锁定服务器?", IOperatorNotifier::OkCancel) == IOperatorNotifier::AnswerOk) {
    view_.SetConsoleLocked(true);
  }
}

void CConsoleLock::OnUnlockConsole() {
  if (!view_.ConsoleLocked()) return;
  CUnlockDlg dlg(settings_.ReadUnlockDigest(), parent_);
  if (dialogs_.Exec(dlg) == QDialog::Accepted) view_.SetConsoleLocked(false);
}

void CConsoleLock::OnLockPasswordSettings() {
  if (view_.ConsoleLocked()) return;
  CLockPasswordDlg dlg(settings_, notifier_, parent_);
  dialogs_.Exec(dlg);
}

}  // namespace qor
