#pragma once
// What the console's settings dialogs share: their font, controls named "ctl<id>" after the
// dialog resources, radio pairs, fields capped at their file's word limit, and the button row with
// its help page.

#include <QObject>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QDialog;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QWidget;

namespace qor {

// UTF-8 between the engine's std::string and the widgets' QString.
inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string U8(const QString& text) { return text.toStdString(); }

// Gives the dialog its caption and the platform's CJK font at the given point size (宋体 where it
// exists, else a font with the Chinese characters).
void SetUpDialog(QDialog& dialog, const char* caption, int pointSize);

// A push button named "ctl<id>".
QPushButton* MakeButton(QWidget* parent, int id, const char* text);

// Opens a page of the help folder beside the program in the desktop's browser.
void OpenHelpTopic(const std::string& topic);

// "确定" (ctl1, default), "取消" (ctl2, rejects) and "帮助" (ctl<helpId>, opens topic in the help
// folder; the button's property "helpTopic" names it), right-aligned. The caller connects OK; returns the OK button.
QPushButton* AddButtonRow(QDialog& dialog, QBoxLayout& layout, int helpId, const char* topic);

// A line edit named "ctl<id>" whose text never holds more than maxGbkBytes GBK bytes: whatever sets
// it, the text is cut on a character boundary, so that the file reads back what was typed.
QLineEdit* MakeTextField(QWidget* parent, int id, std::size_t maxGbkBytes);
// A line edit named "ctl<id>" that takes decimal digits only, at most maxDigits of them.
QLineEdit* MakeNumberField(QWidget* parent, int id, int maxDigits);
// A line edit named "ctl<id>" of decimal digits whose value cannot be typed beyond max: a key that
// would make the number larger is refused.
QLineEdit* MakeRangeField(QWidget* parent, int id, int max);
// The field's decimal value; 0 for an empty field or one that is not a number.
int FieldNumber(const QLineEdit* field);

// A report list "ctl1000": full-row single selection, no editing, columns sharing the width.
QTableWidget* MakeReportList(QWidget* parent, const std::vector<const char*>& headers);
// Widens a report list so that, its columns sharing the width equally, every column shows its whole
// header and the widest of texts (a full MAC, an address).
void FitReportColumns(QTableWidget* list, const std::vector<const char*>& texts);
// Gives a row its texts, making its items read-only.
void SetRowTexts(QTableWidget* list, int row, const std::vector<std::string>& texts);
// A cell's text; empty for a cell without an item.
std::string CellText(const QTableWidget* list, int row, int column);
// The selected row; -1 when none.
int SelectedRow(const QTableWidget* list);

// Two radio buttons "ctl<first>" and "ctl<second>" standing for a 0/1 setting: the second one is
// checked for any non-zero value.
class CRadioPair {
 public:
  CRadioPair() = default;
  CRadioPair(QWidget* parent, int firstId, const char* firstText, int secondId, const char* secondText);

  int Value() const;
  void SetValue(int value);
  void SetEnabled(bool enabled);
  QRadioButton* First() const { return first_; }
  QRadioButton* Second() const { return second_; }

 private:
  QRadioButton* first_ = nullptr;
  QRadioButton* second_ = nullptr;
};

// A row of a question with its radio pair: the label, then the two buttons.
QWidget* RadioRow(QWidget* parent, const char* label, const CRadioPair& pair);

}  // namespace qor
