#pragma once
// The console lock: while locked, the commands that can change something are refused until the lock
// password is typed. The password is kept only as a 32-bit digest.
//
// The digest is weak by design of its stored format: any text with the same byte sum unlocks, the
// stored value gives the sum away, and the unlock dialog has no retry limit. It keeps casual hands
// off the console, not a determined person.

#include <cstdint>
#include <string_view>

class QWidget;

namespace qor {

class CConsoleSettings;
class CQorMonitorView;
class IModalRunner;
class IOperatorNotifier;

// Added to every byte sum. Password fields take at most MAX_LOCK_PASSWORD_CHARS characters, at most two
// GBK bytes each, so a sum lies within [-16384, 16256]; an addend at least 16,385 away from 0 modulo
// 2^32 keeps every digest off 0, the value that means "never set".
constexpr std::uint32_t UNLOCK_DIGEST_ADDEND = 0x5A17C3E9u;
constexpr int MAX_LOCK_PASSWORD_CHARS = 64;

// The digest of a password (UTF-8): the sum, wrapping at 2^32, of its GBK bytes each taken as a signed
// 8-bit value, plus UNLOCK_DIGEST_ADDEND. The empty password digests to the addend.
std::uint32_t UnlockDigest(std::string_view password);

// The lock commands of the main frame.
class CConsoleLock {
 public:
  // parent: the owner of the dialogs; none of the references is owned.
  CConsoleLock(CQorMonitorView& view, CConsoleSettings& settings, IOperatorNotifier& notifier,
               IModalRunner& dialogs, QWidget* parent);

  // Command 32819: asks "是否确定锁定服务器?"; OK locks the console.
  void OnLockConsole();
  // Command 32820: runs CUnlockDlg; the right password unlocks, anything else leaves the lock.
  void OnUnlockConsole();
  // Command 32818: runs CLockPasswordDlg, which stores the new digest itself.
  void OnLockPasswordSettings();

 private:
  CQorMonitorView& view_;
  CConsoleSettings& settings_;
  IOperatorNotifier& notifier_;
  IModalRunner& dialogs_;
  QWidget* parent_;
};

}  // namespace qor
