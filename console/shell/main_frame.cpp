#include "console/shell/main_frame.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>

#include "console/engine/qor_monitor_view.h"
#include "console/shell/qor_monitor_doc.h"
#include "console/shell/shell_notifier.h"

namespace qor {

CMainFrame::CMainFrame(bool offscreen, QWidget* parent) : QMainWindow(parent), offscreen_(offscreen) {
  setWindowTitle(QString::fromUtf8(kMainWindowTitle));
  list_ = new QTableView(this);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  setCentralWidget(list_);
  runningLabel_ = new QLabel(this);
  rateLabel_ = new QLabel(this);
  countLabel_ = new QLabel(this);
  statusBar()->addWidget(runningLabel_, 1);
  statusBar()->addWidget(rateLabel_, 1);
  statusBar()->addWidget(countLabel_, 1);
}

void CMainFrame::AttachView(CQorMonitorView* view) {
  view_ = view;
  list_->setModel(&view->OnlineList());
}

void CMainFrame::ShowRunningControls(int running) {
  const std::string text = std::string("监视计费器状态：") + (running ? "启动" : "停止");
  runningLabel_->setText(QString::fromStdString(text));
  if (offscreen_) PrintLine(text);
}

void CMainFrame::SetStatusText(const std::string& text) {
  const std::string line = "网关流量速率：" + text;
  rateLabel_->setText(QString::fromStdString(line));
  if (offscreen_) PrintLine(line);
}

void CMainFrame::SetCountText(const std::string& text) {
  const std::string line = "在线总数：" + text;
  countLabel_->setText(QString::fromStdString(line));
  if (offscreen_) PrintLine(line);
}

void CMainFrame::CloseWithoutQuestion() { close(); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The view shuts billing, the driver and the services down before the window goes.
  if (view_ != nullptr) view_->OnDestroy();
  event->accept();
}

}  // namespace qor
