#include "console/shell/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "console/engine/qor_monitor_view.h"
#include "console/shell/about_dlg.h"
#include "platform/auto_start_entry.h"
#include "console/shell/console_lock.h"
#include "console/shell/console_settings.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/modal_runner.h"
#include "console/shell/qor_monitor_app.h"
#include "console/shell/qor_monitor_doc.h"
#include "console/shell/repaint_throttle.h"
#include "console/shell/server_address_changer.h"
#include "console/shell/shell_dialogs.h"
#include "console/shell/shell_notifier.h"

namespace qor {
namespace {

constexpr const char* RUNNING_TEXT = "监视计费器状态：启动";
constexpr const char* STOPPED_TEXT = "监视计费器状态：停止";
constexpr const char* RATE_CAPTION = "网关流量速率：";
constexpr const char* COUNT_CAPTION = "在线总数：";
// While the online list's rows change, its drawing is held for this long after each drawing: a
// drawing already asked for may still follow a hold, so the list is drawn about ten times a second.
constexpr int LIST_REPAINT_INTERVAL_MS = 200;

// The program's icon, for the window and the tray: a blue tile with a white "Q".
QIcon ProgramIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xbf));
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setPen(QPen(Qt::white, 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(7, 7, 16, 16);
  p.drawLine(19, 19, 26, 26);
  return QIcon(pm);
}

}  // namespace

CMainFrame::CMainFrame(const FrameSetup& setup, IOperatorNotifier& notifier, IModalRunner& dialogs, QWidget* parent)
    : QMainWindow(parent),
      setup_(setup),
      notifier_(notifier),
      dialogs_(dialogs),
      settings_(std::make_unique<CConsoleSettings>(setup.programFolder + "qormonitor.ini")) {
  setWindowTitle(QString::fromUtf8(kMainWindowTitle));
  setWindowIcon(ProgramIcon());

  list_ = new QTableView(this);
  list_->setObjectName("ctl1000");
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  list_->horizontalHeader()->setSectionsClickable(true);
  setCentralWidget(list_);
  connect(list_, &QWidget::customContextMenuRequested, this, &CMainFrame::OnListContextMenu);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (view_ != nullptr) view_->OnColumnClick(section);
  });

  BuildCommands();
  BuildMenus();
  BuildToolBars();
  statusBar()->addWidget(new QLabel(QString::fromUtf8("就绪"), this), 1);
  BuildTray();

  autoStartFlag_ = CAutoStartEntry(setup_.sysroot).Present() ? 1 : 0;
  RegisterOwnHandlers();
  UpdateCommandStates();
}

CMainFrame::~CMainFrame() {
  if (tray_ != nullptr) tray_->hide();
}

void CMainFrame::BuildCommands() {
  for (const CommandInfo& c : Commands()) {
    auto* action = new QAction(QString::fromUtf8(c.label), this);
    action->setObjectName(QString("cmd%1").arg(c.id));
    action->setData(c.id);
    if (c.prompt != nullptr) {
      action->setStatusTip(QString::fromUtf8(c.prompt));
      action->setToolTip(QString::fromUtf8(c.tip != nullptr ? c.tip : c.prompt));
    }
    const int id = c.id;
    connect(action, &QAction::triggered, this, [this, id] {
      const auto it = handlers_.find(id);
      if (it != handlers_.end()) it->second();
      UpdateCommandStates();
    });
    actions_[c.id] = action;
  }
  QStyle* s = style();
  actions_[32777]->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
  actions_[32778]->setIcon(s->standardIcon(QStyle::SP_MediaStop));
  actions_[32782]->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));
  actions_[57670]->setIcon(s->standardIcon(QStyle::SP_DialogHelpButton));
}

QMenu* CMainFrame::BuildPopup(const char* title, const std::vector<int>& items, QWidget* parent) {
  auto* menu = new QMenu(QString::fromUtf8(title), parent);
  for (int id : items) {
    if (id == MENU_SEPARATOR) {
      menu->addSeparator();
    } else if (id == MENU_OTHER_SETTINGS) {
      const MenuLayout& other = OtherSettingsLayout();
      menu->addMenu(BuildPopup(other.title, other.items, menu));
    } else {
      menu->addAction(actions_.at(id));
    }
  }
  // The rules are read when a menu opens: nothing is cached between evaluations.
  connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  return menu;
}

void CMainFrame::BuildMenus() {
  for (const MenuLayout& m : MenuBarLayout()) menuBar()->addMenu(BuildPopup(m.title, m.items, menuBar()));
  trayMenu_ = BuildPopup("MENU", TrayMenuLayout(), this);
  trayMenu_->setObjectName("menu145");
  contextMenu_ = BuildPopup("MENU2", ContextMenuLayout(), this);
  contextMenu_->setObjectName("menu159");
}

QLabel* CMainFrame::AddStatusLabel(QWidget* bar, int id, const QString& text) {
  auto* label = new QLabel(text, bar);
  label->setObjectName(QString("ctl%1").arg(id));
  bar->layout()->addWidget(label);
  statusLabels_[id] = label;
  return label;
}

void CMainFrame::BuildToolBars() {
  QToolBar* tools = addToolBar(QString::fromUtf8("工具栏"));
  tools->setObjectName("toolBar128");
  tools->setMovable(false);
  for (int id : ToolBarLayout()) {
    if (id == MENU_SEPARATOR) {
      tools->addSeparator();
    } else {
      tools->addAction(actions_.at(id));
    }
  }

  // The status bar of billing, throughput and online count, beside the toolbar.
  QToolBar* statusBar128 = addToolBar(QString::fromUtf8("状态"));
  statusBar128->setObjectName("dialogBar128");
  statusBar128->setMovable(false);
  auto* status = new QWidget(statusBar128);
  auto* row = new QHBoxLayout(status);
  row->setContentsMargins(4, 0, 4, 0);
  AddStatusLabel(status, 1045, QString())->setPixmap(StatusDisc(QColor(0x20, 0xb0, 0x40)));
  AddStatusLabel(status, 1046, QString())->setPixmap(StatusDisc(QColor(0xd0, 0x30, 0x30)));
  AddStatusLabel(status, 1047, QString::fromUtf8(RUNNING_TEXT));
  AddStatusLabel(status, 1048, QString::fromUtf8(STOPPED_TEXT));
  AddStatusLabel(status, 1067, QString::fromUtf8(RATE_CAPTION))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  AddStatusLabel(status, 1068, QString())->setMinimumWidth(120);
  AddStatusLabel(status, 1070, QString::fromUtf8(COUNT_CAPTION))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A field of its own fixed size: a new count then neither resizes it nor lays the bar out again, which
  // a burst of logins would otherwise do once per login.
  QLabel* count = AddStatusLabel(status, 1069, QString());
  count->setFixedSize(60, count->sizeHint().height());
  statusBar128->addWidget(status);

  addToolBarBreak();
  QToolBar* thanks = addToolBar(QString::fromUtf8("感谢"));
  thanks->setObjectName("dialogBar152");
  thanks->setMovable(false);
  auto* thanksRow = new QWidget(thanks);
  new QHBoxLayout(thanksRow);
  QLabel* label = AddStatusLabel(thanksRow, 1071, QString::fromUtf8("感谢您的使用！"));
  QFont font = label->font();
  font.setPointSize(14);
  label->setFont(font);
  thanks->addWidget(thanksRow);
}

void CMainFrame::BuildTray() {
  if (!setup_.trayAvailable) return;
  tray_ = new QSystemTrayIcon(ProgramIcon(), this);
  tray_->setToolTip("QorMonitor");
  connect(tray_, &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
  tray_->show();
}

void CMainFrame::RegisterOwnHandlers() {
  SetCommandHandler(57665, [this] { close(); });
  SetCommandHandler(57670, [this] { OnHelpTopics(); });
  SetCommandHandler(57664, [this] {
    CAboutDlg dlg(this);
    dialogs_.Exec(dlg);
  });
  SetCommandHandler(32805, [this] { OnHomePage(); });
  SetCommandHandler(32826, [this] { OnSetAutoStart(); });
  SetCommandHandler(32786, [this] { ShowFromTray(); });
  // Queued, so that the tray menu has closed before the closing question appears.
  SetCommandHandler(32787, [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); });
}

void CMainFrame::AttachView(CQorMonitorView* view) {
  view_ = view;
  list_->setModel(&view->OnlineList());
  // A burst of logins or ends is drawn about ten times a second rather than once per row, and the
  // online count with it.
  auto* throttle = new CRepaintThrottle(list_, LIST_REPAINT_INTERVAL_MS);
  throttle->HoldWith(statusLabels_.at(1069));
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CMainFrame::UpdateCommandStates);
  connect(view, &CQorMonitorView::StateChanged, this, &CMainFrame::UpdateCommandStates);
  lock_ = std::make_unique<CConsoleLock>(*view, *settings_, notifier_, dialogs_, this);
  SetCommandHandler(32818, [this] { lock_->OnLockPasswordSettings(); });
  SetCommandHandler(32819, [this] { lock_->OnLockConsole(); });
  SetCommandHandler(32820, [this] { lock_->OnUnlockConsole(); });
  shellDialogs_ = std::make_unique<CShellDialogs>(dialogs_, notifier_, this);
  view->SetDialogRunner(shellDialogs_.get());
  addressChanger_ = std::make_unique<CServerAddressChanger>(setup_.sysroot, setup_.programFolder, *settings_);
  view->SetServerAddressChanger(addressChanger_.get());
  RegisterViewHandlers();
  UpdateCommandStates();
}

void CMainFrame::RegisterViewHandlers() {
  SetCommandHandler(32771, [this] { view_->OnBasicSettings(); });
  SetCommandHandler(32788, [this] { view_->OnDatabaseSettings(); });
  SetCommandHandler(32777, [this] { view_->OnStartBilling(); });
  SetCommandHandler(32778, [this] { view_->OnStopBilling(); });
  SetCommandHandler(32814, [this] { view_->OnUserBindSettings(); });
  SetCommandHandler(32811, [this] { view_->OnFirewallSettings(); });
  SetCommandHandler(32824, [this] { view_->OnDefaultSitesSettings(); });
  SetCommandHandler(32837, [this] { view_->OnDefaultPortsSettings(); });
  SetCommandHandler(32830, [this] { view_->OnPortMapSettings(); });
  SetCommandHandler(32831, [this] { view_->OnUrlLogExtensions(); });
  SetCommandHandler(32832, [this] { view_->OnUpnpStatus(); });
  // The toolbar's and the context menu's "删除连接" end the selected row's session.
  SetCommandHandler(32782, [this] { view_->EndSelectedSession(SelectedListRow()); });
  SetCommandHandler(32812, [this] { view_->EndSelectedSession(SelectedListRow()); });
  SetCommandHandler(32815, [this] { view_->OnBindSelectedMac(SelectedListRow()); });
  // The DHCP server's settings and lease status.
  SetCommandHandler(32816, [this] { view_->OnDhcpSettings(); });
  SetCommandHandler(32817, [this] { view_->OnDhcpStatus(); });
  // Plug-and-play.
  SetCommandHandler(32821, [this] { view_->OnPlugPlaySettings(); });
  // The PPPoE service's settings.
  SetCommandHandler(32833, [this] { view_->OnPppoeSettings(); });
  // Remote management.
  SetCommandHandler(32807, [this] { view_->RemoteServerStart(); });
  SetCommandHandler(32808, [this] { view_->RemoteServerStop(); });
  SetCommandHandler(32809, [this] { view_->OnRemoteServiceSettings(); });
  // RADIUS.
  SetCommandHandler(32822, [this] { view_->OnRadiusSettings(); });
}

int CMainFrame::SelectedListRow() const {
  const QItemSelectionModel* selection = list_->selectionModel();
  if (selection == nullptr) return -1;
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler) {
  handlers_[id] = std::move(handler);
  UpdateCommandStates();
}

QAction* CMainFrame::Action(int id) const {
  const auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

CommandState CMainFrame::ReadCommandState() const {
  CommandState s;
  s.autoStartFlag = autoStartFlag_;
  if (view_ == nullptr) return s;
  s.locked = view_->ConsoleLocked();
  s.driverOpen = view_->DriverOpen();
  s.billingRunning = view_->BillingRunning();
  s.remoteServerRunning = view_->RemoteServerRunning();
  const BasicConfig& b = view_->Basic();
  s.mode = b.mode;
  s.clientIsolation = b.clientIsolation;
  s.plugPlay = b.plugPlay;
  s.radius = b.radius;
  s.defaultOpenSites = b.defaultOpenSites;
  s.urlLogging = b.urlLogging;
  s.upnp = b.upnp;
  s.clientPppoe = b.clientPppoe;
  if (const QItemSelectionModel* selection = list_->selectionModel()) {
    const QModelIndexList rows = selection->selectedRows();
    if (rows.size() == 1) {
      s.rowSelected = true;
      const CSessionRecord* record = view_->OnlineList().RecordAt(rows.front().row());
      s.selectedIsRadius = record != nullptr && record->radius != 0;
    }
  }
  return s;
}

void CMainFrame::UpdateCommandStates() {
  const CommandState state = ReadCommandState();
  for (const auto& [id, action] : actions_) {
    action->setEnabled(handlers_.count(id) != 0 && IsCommandEnabled(id, state));
  }
}

void CMainFrame::ShowRunningControls(int running) {
  for (int id : {1045, 1047, 1067, 1068, 1070, 1069}) statusLabels_.at(id)->setHidden(running == 0);
  for (int id : {1046, 1048}) statusLabels_.at(id)->setHidden(running != 0);
  if (setup_.offscreen) PrintLine(running != 0 ? RUNNING_TEXT : STOPPED_TEXT);
}

void CMainFrame::SetStatusText(const std::string& text) {
  statusLabels_.at(1068)->setText(QString::fromStdString(text));
  if (setup_.offscreen) PrintLine(RATE_CAPTION + text);
}

void CMainFrame::SetCountText(const std::string& text) {
  statusLabels_.at(1069)->setText(QString::fromStdString(text));
  if (setup_.offscreen) PrintLine(COUNT_CAPTION + text);
}

bool CMainFrame::TrayVisible() const { return tray_ != nullptr && tray_->isVisible(); }

void CMainFrame::ShowFromTray() {
  showMaximized();
  raise();
  activateWindow();
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (!isMinimized() && !isHidden()) return;
  if (reason == QSystemTrayIcon::Trigger) {
    ShowFromTray();
  } else if (reason == QSystemTrayIcon::Context) {
    // Right-aligned at the cursor, as the tray menu always opened.
    const QPoint at = QCursor::pos();
    trayMenu_->popup(QPoint(at.x() - trayMenu_->sizeHint().width(), at.y()));
  }
}

void CMainFrame::OnListContextMenu(const QPoint& pos) {
  if (view_ == nullptr || view_->ConsoleLocked()) return;
  const QModelIndex hit = list_->indexAt(pos);
  if (!hit.isValid()) return;
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.size() != 1 || rows.front().row() != hit.row()) return;
  contextMenu_->popup(list_->viewport()->mapToGlobal(pos));
}

void CMainFrame::OnHelpTopics() { CQorMonitorApp::ShowHelpTopic("index.html"); }

void CMainFrame::OnHomePage() {
  const std::string address = settings_->HomePage();
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(address)))) {
    notifier_.Notify("您的系统设置无法自动处理，请自己浏览页面\r\n" + address);
  }
}

void CMainFrame::OnSetAutoStart() {
  if (notifier_.Ask("是否确定设置程序为在操作系统启动时自动运行计费模式？(y/n)", IOperatorNotifier::OkCancel) !=
      IOperatorNotifier::AnswerOk) {
    return;
  }
  // Success only once the entry is written; a failed write stays silent, as a key that does not open.
  if (!CAutoStartEntry(setup_.sysroot).Write(setup_.executablePath)) return;
  autoStartFlag_ = 1;
  notifier_.Inform("已经成功设置程序为自动启动运行计费模式！");
}

void CMainFrame::CloseWithoutQuestion() {
  closingWithoutQuestion_ = true;
  close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!closingWithoutQuestion_) {
    // While locked the request is dropped without a word.
    if (view_ != nullptr && view_->ConsoleLocked()) {
      event->ignore();
      return;
    }
    if (notifier_.Ask(CLOSE_QUESTION, IOperatorNotifier::YesNo) != IOperatorNotifier::AnswerYes) {
      event->ignore();
      return;
    }
  }
  // The view stops billing, the driver and the services before the window goes.
  if (view_ != nullptr) view_->OnDestroy();
  if (tray_ != nullptr) tray_->hide();
  event->accept();
  emit Closed();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised, the window leaves the task bar only when the tray icon can bring it back.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayVisible()) {
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
  }
}

}  // namespace qor
