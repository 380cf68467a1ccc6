#pragma once
// CUrlLogExtDlg: the file extensions whose URLs the driver leaves out of the URL log (logext.txt).

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace qor {

class CUrlLogExtDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CUrlLogExtDlg(QWidget* parent = nullptr);

  // The list, one extension a line; lines end in CR LF here as in logext.txt.
  void SetText(const std::string& text);
  std::string Text() const;

  // OK: blanks at both ends of the whole text are trimmed, then the dialog ends with OK.
  void OnOK();

 protected:
  // Enter in the list is OK; Ctrl+Enter starts a new line, as the dialog's hint says.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* edit_ = nullptr;
};

}  // namespace qor
