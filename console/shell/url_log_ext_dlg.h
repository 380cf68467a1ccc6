#pragma once
// CUrlLogExtDlg: the file extensions whose URLs the driver leaves out of the URL log (logext.txt).

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace qor {

class IOperatorNotifier;

class CUrlLogExtDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier, which tells a refused text, is not owned.
  explicit CUrlLogExtDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // The list, one extension a line; lines end in CR LF here as in logext.txt.
  void SetText(const std::string& text);
  std::string Text() const;

  // OK: a text holding a control character other than a line end or tab, or a character outside GBK,
  // is refused with a message and the dialog stays open; otherwise blanks at both ends of the whole
  // text are trimmed and the dialog ends with OK.
  void OnOK();

 protected:
  // Enter in the list is OK; Ctrl+Enter starts a new line, as the dialog's hint says.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  IOperatorNotifier& notifier_;
  QPlainTextEdit* edit_ = nullptr;
};

}  // namespace qor
