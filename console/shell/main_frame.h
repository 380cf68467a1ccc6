#pragma once
// The console's main window: the online list and the status bar, and the engine's frame interface.

#include <QMainWindow>

#include "console/engine/console_interfaces.h"

class QLabel;
class QTableView;

namespace qor {

class CQorMonitorView;

class CMainFrame : public QMainWindow, public IConsoleFrame {
  Q_OBJECT
 public:
  explicit CMainFrame(bool offscreen, QWidget* parent = nullptr);

  // Shows the view's online list; the view's start-up runs once the frame is shown.
  void AttachView(CQorMonitorView* view);
  // Closes without the closing question (signals, programmatic shut-down).
  void CloseWithoutQuestion();

  void ShowRunningControls(int running) override;
  void SetStatusText(const std::string& text) override;
  void SetCountText(const std::string& text) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool offscreen_;
  CQorMonitorView* view_ = nullptr;
  QTableView* list_ = nullptr;
  QLabel* runningLabel_ = nullptr;
  QLabel* rateLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
};

}  // namespace qor
