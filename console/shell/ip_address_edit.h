#pragma once
// The address control of every dialog: four fields of 0 to 255 between dots.

#include <QWidget>

#include <array>
#include <string>

class QLineEdit;

namespace qor {

class CIpAddressEdit : public QWidget {
  Q_OBJECT
 public:
  // The control is named "ctl<id>", its fields "part1" to "part4".
  CIpAddressEdit(QWidget* parent, int id);

  // Fills the fields from a dotted text split at "."; a part that is not a number from 0 to 255
  // leaves its field empty, and an empty text clears the control.
  void SetText(const std::string& text);
  // "%d.%d.%d.%d" of the fields, an empty field counting as 0.
  std::string Text() const;
  // How many of the four fields hold a number.
  int FilledCount() const;
  void Clear();
  QLineEdit* Field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

 signals:
  void Changed();

 private:
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace qor
