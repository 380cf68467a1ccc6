#include "login-client/login_dlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "login-client/login_settings.h"
#include "login-client/server_ip_dlg.h"

namespace qor {
namespace {

QPushButton* MakeButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  // Only "登录" answers Enter, and only while it is shown: Enter does nothing in the other states.
  button->setAutoDefault(false);
  return button;
}

QLabel* MakeLabel(const char* text, const char* name, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

QIcon LoginIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1e, 0x6f, 0xc8));
  painter.drawEllipse(1, 1, 30, 30);
  painter.setPen(QPen(Qt::white, 4));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(8, 8, 14, 14);
  painter.drawLine(18, 18, 25, 25);
  painter.end();
  return QIcon(pixmap);
}

QString WidgetText(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

CLoginDlg::CLoginDlg(CLoginSession& session, CLoginSettings& settings, ILoginNotifier& notifier, QWidget* parent)
    : QDialog(parent), session_(session), settings_(settings), notifier_(notifier) {
  setWindowTitle(QString::fromUtf8(LOGIN_DIALOG_TITLE));
  setWindowIcon(LoginIcon());
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

  nameLabel_ = MakeLabel("帐号：", "ctl1013", this);
  passwordLabel_ = MakeLabel("密码：", "ctl1014", this);
  name_ = new QLineEdit(QString::fromStdString(settings_.LoginName()), this);
  name_->setObjectName("ctl1000");
  name_->setMaxLength(20);
  password_ = new QLineEdit(QString::fromStdString(settings_.Password()), this);
  password_->setObjectName("ctl1001");
  password_->setMaxLength(50);
  password_->setEchoMode(QLineEdit::Password);
  save_ = new QCheckBox(QString::fromUtf8("保存帐号和密码"), this);
  save_->setObjectName("ctl1008");
  save_->setChecked(settings_.SaveAccount());
  status_ = MakeLabel("", "ctl1007", this);
  account_ = MakeLabel("", "ctl1012", this);
  login_ = MakeButton("登录", "btn1002", this);
  login_->setDefault(true);
  disconnect_ = MakeButton("断开", "btn1003", this);
  properties_ = MakeButton("属性", "btn1005", this);
  cancel_ = MakeButton("取消", "btn2", this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(nameLabel_, 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(passwordLabel_, 1, 0);
  grid->addWidget(password_, 1, 1);
  grid->addWidget(save_, 2, 1);
  grid->addWidget(account_, 3, 0, 1, 2);
  grid->addWidget(status_, 4, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {login_, properties_, cancel_, disconnect_}) buttons->addWidget(button);
  grid->addLayout(buttons, 5, 0, 1, 2);

  connect(login_, &QPushButton::clicked, this, &CLoginDlg::OnLogin);
  connect(disconnect_, &QPushButton::clicked, this, &CLoginDlg::OnDisconnect);
  connect(properties_, &QPushButton::clicked, this, &CLoginDlg::OnProperties);
  connect(cancel_, &QPushButton::clicked, this, &CLoginDlg::reject);
  connect(&session_, &CLoginSession::StateChanged, this, &CLoginDlg::UpdateControls);
  connect(&session_, &CLoginSession::StatusTextChanged, this,
          [this](const QString& text) { status_->setText(QString(text).replace("\r\n", "\n")); });
  connect(&session_, &CLoginSession::AccountTextChanged, this, [this](const QString& text) { account_->setText(text); });
  connect(&session_, &CLoginSession::MinimizeRequested, this, [this] { showMinimized(); });

  tray_ = new QSystemTrayIcon(LoginIcon(), this);
  tray_->setToolTip(QStringLiteral("QorLogin"));
  connect(tray_, &QSystemTrayIcon::activated, this, &CLoginDlg::OnTrayNotify);
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();

  UpdateControls(session_.GetState());
}

CLoginDlg::~CLoginDlg() {
  session_.disconnect(this);
  session_.OnDisconnect();
  tray_->hide();
}

void CLoginDlg::UpdateControls(CLoginSession::State state) {
  const bool idle = state == CLoginSession::State::Idle;
  const bool loggedIn = state == CLoginSession::State::LoggedIn;
  for (QWidget* w : std::initializer_list<QWidget*>{name_, password_, nameLabel_, passwordLabel_, save_, login_,
                                                    properties_, cancel_}) {
    w->setVisible(idle);
  }
  status_->setVisible(!idle);
  disconnect_->setVisible(loggedIn);
  account_->setVisible(loggedIn);
}

void CLoginDlg::OnLogin() {
  const auto result = session_.OnLogin(name_->text().toStdString(), password_->text().toStdString(), save_->isChecked());
  if (result == CLoginSession::LoginStart::MissingAccount) {
    name_->setText(QString::fromStdString(session_.LoginName()));
    password_->setText(QString::fromStdString(session_.Password()));
    name_->setFocus();
  }
}

void CLoginDlg::OnDisconnect() { session_.OnDisconnect(); }

void CLoginDlg::OnProperties() {
  CServerIpDlg dialog(settings_.ServerAddress(), notifier_, this);
  if (dialog.exec() == QDialog::Accepted) settings_.SetServerAddress(dialog.Address());
}

void CLoginDlg::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger) return;
  if (!isMinimized() && isVisible()) return;
  showNormal();
  raise();
  activateWindow();
}

void CLoginDlg::OnEndSession() { session_.OnEndSession(); }

void CLoginDlg::reject() {
  if (session_.GetState() == CLoginSession::State::LoggedIn) {
    showMinimized();
    return;
  }
  QDialog::reject();
}

bool CLoginDlg::TrayVisible() const {
  if (trayVisibleOverride_) return *trayVisibleOverride_;
  return QSystemTrayIcon::isSystemTrayAvailable() && tray_->isVisible();
}

void CLoginDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  // Minimised, the window lives on in the tray; without a tray icon it stays on the task bar. Hidden
  // from the loop, since showMinimized() shows the window again after this event.
  QTimer::singleShot(0, this, [this] {
    if (isMinimized() && TrayVisible()) hide();
  });
}

}  // namespace qor
