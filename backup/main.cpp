// QorBackup: backs the billing database up to a file and restores it, with the connection of the
// dbconfig.txt beside the program.

#include <QApplication>

#include "backup/backup_dlg.h"
#include "console/common/program_folder.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qor::CDesktopBackupUi ui;
  qor::CBackupDlg dialog(ui, qor::ProgramFolder());
  dialog.exec();
  return 0;
}
