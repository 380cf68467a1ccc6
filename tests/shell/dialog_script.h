#pragma once
// Scripted modal dialogs for the shell's tests: each dialog that a handler runs is handed to the
// script registered for its caption, which fills its fields and presses its buttons.

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/shell/modal_runner.h"

namespace qor::test {

class DialogScript final : public IModalRunner {
 public:
  // Runs the script of the dialog's caption; a dialog without one is cancelled.
  int Exec(QDialog& dialog) override {
    const std::string title = dialog.windowTitle().toStdString();
    titles.push_back(title);
    const auto it = scripts.find(title);
    if (it == scripts.end()) return QDialog::Rejected;
    it->second(dialog);
    return dialog.result();
  }
  std::map<std::string, std::function<void(QDialog&)>> scripts;
  std::vector<std::string> titles;
};

// The dialog's child of that name; a failed expectation when it is missing.
template <typename T>
T* Child(const QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Presses a button by name (its clicked signal runs, as a mouse click would run it).
inline void Press(const QObject& dialog, const char* name) { Child<QAbstractButton>(dialog, name)->click(); }

// Sets a line edit's text by name.
inline void Fill(const QObject& dialog, const char* name, const std::string& text) {
  Child<QLineEdit>(dialog, name)->setText(QString::fromStdString(text));
}

inline std::string TextOf(const QObject& dialog, const char* name) {
  return Child<QLineEdit>(dialog, name)->text().toStdString();
}

}  // namespace qor::test
