#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QTimer;

namespace qor {

// Asks for the lock password. No cancel button: Escape, or 60 s without the right password, ends it
// with Rejected and the console stays locked. A wrong password empties the field and beeps.
class CUnlockDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int TIMEOUT_MS = 60000;

  // storedDigest: the digest read when the dialog opens. The 60 s start now.
  explicit CUnlockDlg(std::uint32_t storedDigest, QWidget* parent = nullptr);
  ~CUnlockDlg() override;

  // OK: accepts when the typed password's digest is the stored one; otherwise empties and focuses the
  // field, beeps, and stays open.
  void OnOK();
  // The 60 s timer: stops itself and rejects.
  void OnTimer();
  bool TimerActive() const;

 private:
  std::uint32_t storedDigest_;
  QLineEdit* password_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace qor
