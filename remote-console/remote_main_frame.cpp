#include "remote-console/remote_main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>

#include <cstdio>
#include <ranges>

#include "console/shell/dialog_kit.h"

namespace qor::remote_console {
namespace {

// The program's icon: an orange tile with a white "R".
QIcon ProgramIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd0, 0x70, 0x20));
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(22);
  p.setFont(f);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, "R");
  return QIcon(pm);
}

}  // namespace

CMainFrame::CMainFrame(bool offscreen, bool trayAvailable, QWidget* parent)
    : QMainWindow(parent), offscreen_(offscreen), trayAvailable_(trayAvailable) {
  setWindowTitle(QString::fromUtf8(MAIN_WINDOW_TITLE));
  setWindowIcon(ProgramIcon());
  askYesNo = [this](const std::string& text) {
    return QMessageBox::question(this, QStringLiteral("QorRemoteMonitor"), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  QStyle* s = style();
  AddAction(32807, "连接远程管理服务器")->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
  AddAction(32808, "停止运行远程管理服务")->setIcon(s->standardIcon(QStyle::SP_MediaStop));
  AddAction(32782, "禁止选择的IP地址通过")->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));
  AddAction(57670, "帮助")->setIcon(s->standardIcon(QStyle::SP_DialogHelpButton));
  AddAction(32809, "远程管理服务器设置");
  AddAction(57665, "退出(&X)");
  AddAction(32786, "显示");
  AddAction(32787, "退出");
  AddAction(32812, "删除连接");

  QMenu* menu = menuBar()->addMenu(QString::fromUtf8("设置(&S)"));
  menu->addAction(actions_[32809]);
  menu->addSeparator();
  menu->addAction(actions_[57665]);
  connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);

  // Toolbar and dialog bar 128 in one row, dialog bar 152 (the greeting) in the next.
  auto* bar = addToolBar(QString::fromUtf8("工具栏"));
  bar->setObjectName("toolbar128");
  bar->setMovable(false);
  for (int id : {32807, 32808, 32782, 57670}) bar->addAction(actions_[id]);
  auto* dialogBar = new QWidget(this);
  dialogBar->setObjectName("dialogbar128");
  auto* row = new QHBoxLayout(dialogBar);
  auto addLabel = [&](int id, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), dialogBar);
    l->setObjectName(QString("ctl%1").arg(id));
    labels_[id] = l;
    row->addWidget(l);
    return l;
  };
  addLabel(1045, "")->setPixmap(StatusDisc(QColor(0x20, 0xb0, 0x40)));
  addLabel(1046, "")->setPixmap(StatusDisc(QColor(0xd0, 0x30, 0x30)));
  addLabel(1047, "远程监控状态：启动");
  addLabel(1048, "远程监控状态：停止");
  addLabel(1067, "网关流量速率：");
  addLabel(1068, "");
  addLabel(1070, "在线总数：");
  addLabel(1069, "0");
  row->addStretch();
  bar->addWidget(dialogBar);
  addToolBarBreak();
  auto* greetingBar = addToolBar(QString::fromUtf8("问候"));
  greetingBar->setObjectName("dialogbar152");
  greetingBar->setMovable(false);
  greetingBar->addWidget(new QLabel(QString::fromUtf8("感谢您的使用！"), greetingBar));

  list_ = new QTableView(this);
  list_->setObjectName("ctl1000");
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  setCentralWidget(list_);
  statusBar()->showMessage(QString::fromUtf8("就绪"));

  contextMenu_ = new QMenu(this);
  contextMenu_->addAction(actions_[32812]);
  trayMenu_ = new QMenu(this);
  trayMenu_->addAction(actions_[32786]);
  trayMenu_->addAction(actions_[32787]);
  if (trayAvailable_) {
    tray_ = new QSystemTrayIcon(ProgramIcon(), this);
    tray_->setToolTip("QorRemoteMonitor");
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
    tray_->show();
  }
  connect(actions_[57665], &QAction::triggered, this, &QWidget::close);
  connect(actions_[32787], &QAction::triggered, this, &QWidget::close, Qt::QueuedConnection);
  connect(actions_[32786], &QAction::triggered, this, &CMainFrame::ShowFromTray);
  connect(actions_[57670], &QAction::triggered, this, [] { OpenHelpTopic("index.html"); });
  connect(list_, &QWidget::customContextMenuRequested, this, &CMainFrame::OnListContextMenu);
  ShowRunningControls(0);
}

CMainFrame::~CMainFrame() {
  if (tray_ != nullptr) tray_->hide();
}

QAction* CMainFrame::AddAction(int id, const char* text) {
  auto* action = new QAction(QString::fromUtf8(text), this);
  action->setObjectName(QString("cmd%1").arg(id));
  action->setData(id);
  actions_[id] = action;
  return action;
}

QAction* CMainFrame::Action(int id) const {
  const auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

QLabel* CMainFrame::Label(int id) const {
  const auto it = labels_.find(id);
  return it != labels_.end() ? it->second : nullptr;
}

void CMainFrame::AttachView(CQorMonitorView* view) {
  view_ = view;
  list_->setModel(&view->Users());
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CMainFrame::OnSelectionChanged);
  connect(&view->Users(), &CUserListModel::RowsAboutToChange, this, [this] { rowsChanging_ = true; });
  connect(&view->Users(), &CUserListModel::RowsChanged, this, &CMainFrame::RestoreSelection);
  connect(view, &CQorMonitorView::StateChanged, this, &CMainFrame::UpdateCommandStates);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, view, &CQorMonitorView::OnColumnClick);
  connect(actions_[32807], &QAction::triggered, view, &CQorMonitorView::OnConnectRemoteServer);
  connect(actions_[32808], &QAction::triggered, view, &CQorMonitorView::DisconnectRemote);
  connect(actions_[32809], &QAction::triggered, view, &CQorMonitorView::OnRemoteServerSettings);
  for (int id : {32782, 32812}) {
    connect(actions_[id], &QAction::triggered, this, [this] { view_->OnDisconnectSelected(SelectedRow()); });
  }
  for (QAction* a : actions_ | std::views::values) {
    connect(a, &QAction::triggered, this, &CMainFrame::UpdateCommandStates, Qt::QueuedConnection);
  }
  UpdateCommandStates();
}

void CMainFrame::OnSelectionChanged() {
  if (!rowsChanging_) {
    const int row = SelectedRow();
    selectedAddress_ = row >= 0 ? view_->Users().Text(row, 0) : std::string();
  }
  UpdateCommandStates();
}

void CMainFrame::RestoreSelection() {
  QItemSelectionModel* selection = list_->selectionModel();
  const int row = selectedAddress_.empty() ? -1 : view_->Users().RowOf(selectedAddress_);
  if (row < 0) {
    selectedAddress_.clear();
    selection->clearSelection();
    selection->clearCurrentIndex();
  } else if (SelectedRow() != row) {
    selection->setCurrentIndex(view_->Users().index(row, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  rowsChanging_ = false;
  UpdateCommandStates();
}

int CMainFrame::SelectedRow() const {
  const QItemSelectionModel* selection = list_->selectionModel();
  if (selection == nullptr) return -1;
  const QModelIndexList rows = selection->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CMainFrame::UpdateCommandStates() {
  const bool connected = view_ != nullptr && view_->Connected();
  actions_[32807]->setEnabled(view_ != nullptr && !connected);
  actions_[32808]->setEnabled(connected);
  const bool canDisconnect = view_ != nullptr && view_->CanDisconnectRow(SelectedRow());
  actions_[32782]->setEnabled(canDisconnect);
  actions_[32812]->setEnabled(canDisconnect);
}

void CMainFrame::OnListContextMenu(const QPoint& pos) {
  if (view_ == nullptr || !view_->LoggedIn()) return;
  const QModelIndex at = list_->indexAt(pos);
  if (!at.isValid() || at.row() != SelectedRow()) return;
  UpdateCommandStates();
  contextMenu_->popup(list_->viewport()->mapToGlobal(pos));
}

void CMainFrame::ShowRunningControls(int running) {
  const bool on = running != 0;
  for (int id : {1045, 1047, 1067, 1068, 1070, 1069}) labels_[id]->setVisible(on);
  for (int id : {1046, 1048}) labels_[id]->setVisible(!on);
}

void CMainFrame::SetStatusText(const std::string& text) {
  labels_[1068]->setText(QString::fromStdString(text));
  if (offscreen_) std::printf("rate: %s\n", text.c_str());
  if (offscreen_) std::fflush(stdout);
}

void CMainFrame::SetCountText(const std::string& text) {
  labels_[1069]->setText(QString::fromStdString(text));
  if (offscreen_) std::printf("count: %s\n", text.c_str());
  if (offscreen_) std::fflush(stdout);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!askYesNo(CLOSE_QUESTION)) {
    event->ignore();
    return;
  }
  if (view_ != nullptr) view_->DisconnectRemote();
  event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised, the window lives in the tray only; without a tray it stays reachable.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ != nullptr) hide();
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) ShowFromTray();
}

void CMainFrame::ShowFromTray() {
  showMaximized();
  raise();
  activateWindow();
}

}  // namespace qor::remote_console
