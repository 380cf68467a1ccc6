#pragma once
// CBackupDlg: the backup tool's window. It only chooses the operation and the file, asks before a
// restore and shows the outcome; the work is the core's.

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace qor {

inline constexpr const char* BACKUP_TEXT_NO_SAVE_PATH = "请选择备份数据保存文件!";
inline constexpr const char* BACKUP_TEXT_NO_OPEN_PATH = "请选择以前的备份数据文件!";
inline constexpr const char* RESTORE_TEXT_QUESTION = "注意：数据恢复只能用于刚安装的新系统！\r\n是否确定执行数据恢复操作?";

// The help text, shown in one message box.
std::string BackupHelpText();

// What the dialog needs of the desktop: file choice and message boxes. Tests script it.
class IBackupUi {
 public:
  virtual ~IBackupUi() = default;
  // A path, or empty when the operator cancelled. The save dialog asks before overwriting.
  virtual std::string ChooseSaveFile(QWidget* parent) = 0;
  // An existing file, or empty.
  virtual std::string ChooseOpenFile(QWidget* parent) = 0;
  virtual void Notify(QWidget* parent, const std::string& text) = 0;
  // True for OK, false for Cancel.
  virtual bool Ask(QWidget* parent, const std::string& text) = 0;
};

// The desktop's own dialogs.
class CDesktopBackupUi final : public IBackupUi {
 public:
  std::string ChooseSaveFile(QWidget* parent) override;
  std::string ChooseOpenFile(QWidget* parent) override;
  void Notify(QWidget* parent, const std::string& text) override;
  bool Ask(QWidget* parent, const std::string& text) override;
};

class CBackupDlg : public QDialog {
  Q_OBJECT
 public:
  // folder: where dbconfig.txt and qorbackup.sql are read, with its trailing "/".
  CBackupDlg(IBackupUi& ui, std::string folder, QWidget* parent = nullptr);

  // 0 for backup, 1 for restore.
  int Operation() const;
  std::string Path() const;

  void OnChoose();
  void OnExecute();
  void OnHelp();

 private:
  void OnOperationChanged();

  IBackupUi& ui_;
  std::string folder_;
  QRadioButton* backup_ = nullptr;
  QRadioButton* restore_ = nullptr;
  QLabel* fileLabel_ = nullptr;
  QLineEdit* path_ = nullptr;
};

}  // namespace qor
