#include "setup/wizard/install_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"
#include "console/common/net_text.h"
#include "console/common/settings_file.h"
#include "setup/engine/adapter_writers.h"
#include "setup/engine/folder_tree.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/installation.h"
#include "setup/engine/program_group.h"
#include "setup/engine/setup_checks.h"

namespace qor::setup {
namespace {

constexpr const char* WELCOME_TEXT =
    "\r\n请注意，安装之前，请务必先阅读“安装步骤.txt”文档，按照安装要求进行操作。\r\n\r\n"
    "\r\n在安装之前，请确保没有其它应用和服务占用TCP的80端口和3306端口。如果已经安装其它WEB服务程序，请停止其运行。"
    "如果已经安装Apache和MySQL，请先卸载。\r\n";
constexpr const char* DONE_TEXT = "软件安装完毕！感谢您使用Qor计费软件产品！";
constexpr const char* KEEP_DATABASE_TEXT = "数据库qordb已经存在，是否保留其中的数据并升级?";
constexpr const char* BRIDGE_NOTE_TEXT =
    "WAN口（上行）网卡将会被设置一个虚IP地址！\r\n\r\n安装完成后，请不要手工更改该网卡IP地址设置！";

// A page: its caption, the font, a vertical layout, and its buttons named by their ids.
struct Page {
  explicit Page(const char* caption) {
    SetUpDialog(dialog, caption, 10);
    layout = new QVBoxLayout(&dialog);
  }
  QPushButton* Button(int id, const char* text) {
    if (!row) {
      row = new QHBoxLayout;
      row->addStretch();
    }
    QPushButton* b = MakeButton(&dialog, id, text);
    row->addWidget(b);
    return b;
  }
  // "上一步" (when back), "下一步" and "退出安装"; next is connected by the caller.
  QPushButton* StandardButtons(bool withBack) {
    if (withBack) {
      QObject::connect(Button(1000, "上一步"), &QPushButton::clicked, &dialog, [this] {
        back = true;
        dialog.reject();
      });
    }
    QPushButton* next = Button(1, "下一步");
    next->setDefault(true);
    QObject::connect(Button(2, "退出安装"), &QPushButton::clicked, &dialog, &QDialog::reject);
    return next;
  }
  PageResult Run(ISetupUi& ui) {
    if (row) layout->addLayout(row);
    const int r = ui.RunPage(dialog);
    if (r == QDialog::Accepted) return PageResult::Ok;
    return back ? PageResult::Back : PageResult::Cancel;
  }
  QDialog dialog;
  QVBoxLayout* layout;
  QHBoxLayout* row = nullptr;
  bool back = false;
};

QLabel* Text(QWidget* parent, const std::string& text) {
  auto* label = new QLabel(Q(text), parent);
  label->setWordWrap(true);
  return label;
}

QPlainTextEdit* ReadOnlyText(QWidget* parent, int id, const std::string& text) {
  auto* edit = new QPlainTextEdit(Q(text), parent);
  edit->setObjectName(QString("ctl%1").arg(id));
  edit->setReadOnly(true);
  return edit;
}

QRadioButton* Radio(QWidget* parent, QButtonGroup& group, int id, const char* text, bool checked) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(QString("ctl%1").arg(id));
  r->setChecked(checked);
  group.addButton(r, id);
  return r;
}

class Wizard {
 public:
  explicit Wizard(const WizardDevices& d) : d_(d) {}
  WizardFlow Run();

 private:
  PageResult Welcome();
  PageResult Mode();
  PageResult Edition();
  PageResult Folder(bool program);
  PageResult Progress();
  PageResult Adapters();
  PageResult Group();
  PageResult Finish();
  void TakeInstalledFolders();
  bool AdapterOk(QDialog& page, QTableWidget* lan, QTableWidget* wan, int mode, const std::string& router);
  std::optional<std::string> AskAddress(const char* caption, const char* prompt);
  std::string Prog() const { return UnderRoot(d_.sysroot, flow_.programFolder); }

  const WizardDevices& d_;
  WizardFlow flow_;
};

PageResult Wizard::Welcome() {
  Page p("欢迎");
  p.layout->addWidget(ReadOnlyText(&p.dialog, 1005, WELCOME_TEXT));
  QObject::connect(p.StandardButtons(false), &QPushButton::clicked, &p.dialog, [this, &p] {
    if (IsPortInUse(d_.webPort)) d_.ui.Notify(PORT_IN_USE_TEXT);
    const auto adapters = d_.adapters.list ? d_.adapters.list() : std::vector<AdapterInfo>{};
    if (CountNetworkAdapters(adapters) < 2) d_.ui.Notify(TOO_FEW_ADAPTERS_TEXT);
    p.dialog.accept();
  });
  return p.Run(d_.ui);
}

PageResult Wizard::Mode() {
  Page p("安装方式");
  QButtonGroup group;
  p.layout->addWidget(Radio(&p.dialog, group, 1017, "全新安装", flow_.mode == 0));
  p.layout->addWidget(Radio(&p.dialog, group, 1018, "升级安装", flow_.mode == 1));
  QObject::connect(p.StandardButtons(true), &QPushButton::clicked, &p.dialog, [this, &p, &group] {
    const int mode = group.checkedId() == 1018 ? 1 : 0;
    const std::string refusal = CheckInstallMode(d_.sysroot, mode, d_.driver);
    if (!refusal.empty()) {
      d_.ui.Notify(refusal);
      return;
    }
    flow_.mode = mode;
    if (mode == 1) TakeInstalledFolders();
    p.dialog.accept();
  });
  return p.Run(d_.ui);
}

// An upgrade goes where the installation it upgrades is: its manifest's folders (and edition, as the
// third page's choice), which page 2 checked to be sound.
void Wizard::TakeInstalledFolders() {
  const auto installed = ReadManifest(d_.sysroot);
  if (!installed || !installed->damage.empty()) return;
  flow_.programFolder = installed->programFolder;
  flow_.webFolder = installed->webFolder;
  flow_.edition = installed->edition;
}

PageResult Wizard::Edition() {
  Page p("安装选择");
  auto* core = new QCheckBox(QString::fromUtf8("安装Qor监视计费器(核心通信程序)"), &p.dialog);
  core->setObjectName("ctl1007");
  core->setChecked(true);
  core->setEnabled(false);
  p.layout->addWidget(core);
  QButtonGroup group;
  p.layout->addWidget(Radio(&p.dialog, group, 1017, "安装酒店上网计费管理系统", flow_.edition == 0));
  p.layout->addWidget(Radio(&p.dialog, group, 1018, "安装宽带上网计费管理系统", flow_.edition == 1));
  p.layout->addWidget(Radio(&p.dialog, group, 1019, "安装企业员工上网管理系统", flow_.edition == 2));
  QObject::connect(p.StandardButtons(true), &QPushButton::clicked, &p.dialog, [this, &p, &group] {
    flow_.edition = group.checkedId() - 1017;
    p.dialog.accept();
  });
  return p.Run(d_.ui);
}

PageResult Wizard::Folder(bool program) {
  Page p("目录选择");
  p.layout->addWidget(Text(&p.dialog, program ? "请选择Qor监视计费器安装目录" : "请选择Apache+PHP+MySQL集成运行环境的安装目标目录"));
  std::string& folder = program ? flow_.programFolder : flow_.webFolder;
  auto* shown = new QLineEdit(Q(folder), &p.dialog);
  shown->setObjectName("ctl1005");
  shown->setReadOnly(true);
  p.layout->addWidget(shown);
  QPushButton* browse = MakeButton(&p.dialog, 1003, "选择安装目录");
  p.layout->addWidget(browse);
  if (flow_.mode == 1) {
    browse->setEnabled(false);
    auto* note = Text(&p.dialog, UPGRADE_FOLDER_NOTE_TEXT);
    note->setObjectName("ctlFixedFolder");
    p.layout->addWidget(note);
  }
  QObject::connect(browse, &QPushButton::clicked, &p.dialog, [this, shown] {
    const std::string root = d_.sysroot.substr(0, d_.sysroot.size() - 1);
    const auto chosen = d_.ui.ChooseFolder("请选择目录：", root + U8(shown->text()));
    // The browser shows the root's folders; the page keeps the target path.
    if (chosen && chosen->rfind(root, 0) == 0) {
      const std::string target = chosen->substr(root.size());
      shown->setText(Q(target.empty() ? "/" : target));
    }
  });
  QObject::connect(p.StandardButtons(true), &QPushButton::clicked, &p.dialog, [this, &p, shown, &folder] {
    const std::string target = U8(shown->text());
    const std::string refusal = CheckFolder(d_.sysroot, target, flow_.mode);
    if (!refusal.empty()) {
      d_.ui.Notify(refusal);
      return;
    }
    folder = NormalizeTargetPath(target);
    p.dialog.accept();
  });
  return p.Run(d_.ui);
}

// The engine's questions on the worker thread, answered on the wizard's thread.
class WizardPrompts final : public IInstallPrompts {
 public:
  WizardPrompts(QObject* gui, const std::function<std::optional<std::string>()>& password,
                const std::function<bool()>& keep)
      : gui_(gui), password_(password), keep_(keep) {}
  std::optional<std::string> AdminPassword() override {
    std::optional<std::string> answer;
    QMetaObject::invokeMethod(gui_, [&] { answer = password_(); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  bool KeepExistingDatabase() override {
    bool answer = false;
    QMetaObject::invokeMethod(gui_, [&] { answer = keep_(); }, Qt::BlockingQueuedConnection);
    return answer;
  }

 private:
  QObject* gui_;
  std::function<std::optional<std::string>()> password_;
  std::function<bool()> keep_;
};

// Page 6 cannot be left while the installation runs: Escape and the window's close would leave the
// engine working unseen, or waiting for an answer from a page that is gone.
class HoldWhileInstalling final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    return QObject::eventFilter(watched, event);
  }
};

PageResult Wizard::Progress() {
  Page p("安装 ......");
  p.layout->addWidget(Text(&p.dialog, "正在安装，请稍候 ......"));
  auto* bar = new QProgressBar(&p.dialog);
  bar->setObjectName("ctl1008");
  bar->setRange(0, 100);
  p.layout->addWidget(bar);
  p.layout->addWidget(Text(&p.dialog, "如果弹出驱动程序安装签名确认窗口，请选择“继续”。"));
  InstallRequest request;
  request.sysroot = d_.sysroot;
  request.payload = d_.payload;
  request.mode = flow_.mode == 1 ? InstallMode::Upgrade : InstallMode::New;
  request.edition = flow_.edition;
  request.programFolder = flow_.programFolder;
  request.webFolder = flow_.webFolder;
  request.admin = d_.admin;
  WizardPrompts prompts(
      &p.dialog,
      [this] { return AskAdminPassword(d_.ui); },
      [this] { return d_.ui.Ask(KEEP_DATABASE_TEXT); });
  InstallOutcome outcome;
  QThread* worker = nullptr;
  // From the moment the page shows "正在安装" until the engine has ended, the page stays; it then
  // closes by itself.
  HoldWhileInstalling hold;
  p.dialog.installEventFilter(&hold);
  bool ended = false;
  QEventLoop* waiting = nullptr;
  QTimer::singleShot(500, &p.dialog, [&] {
    worker = QThread::create([&] {
      InstallDevices devices{d_.services, d_.driver, d_.sleeper, prompts};
      outcome = RunInstallation(request, devices, [bar](int value) {
        QMetaObject::invokeMethod(bar, [bar, value] { bar->setValue(value); }, Qt::QueuedConnection);
      });
    });
    QObject::connect(worker, &QThread::finished, &p.dialog, [&] {
      ended = true;
      if (waiting) waiting->quit();
      p.dialog.removeEventFilter(&hold);
      if (outcome.ok) {
        p.dialog.accept();
      } else {
        d_.ui.Notify(outcome.Message());
        p.dialog.reject();
      }
    });
    worker->start();
  });
  p.Run(d_.ui);
  const bool ran = worker != nullptr;
  if (worker) {
    // Should the page have been ended from elsewhere, this thread goes on answering the engine's
    // questions until the engine ends, instead of blocking them in a wait.
    if (!ended) {
      QEventLoop untilEnded;
      waiting = &untilEnded;
      untilEnded.exec();
      waiting = nullptr;
    }
    worker->wait();  // the engine has returned: the thread is only ending
    delete worker;
  }
  // The installation's outcome decides, not how the page closed: an Escape that arrives while the
  // page closes by itself must not end the wizard after a good installation.
  return ran && outcome.ok ? PageResult::Ok : PageResult::Cancel;
}

std::optional<std::string> Wizard::AskAddress(const char* caption, const char* prompt) {
  QDialog dialog;
  SetUpDialog(dialog, caption, 10);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(Text(&dialog, prompt));
  auto* address = new CIpAddressEdit(&dialog, 1024);
  layout->addWidget(address);
  QPushButton* ok = MakeButton(&dialog, 1, "确定");
  ok->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Closing the dialog otherwise is the cancel that keeps the adapter page open.
  if (d_.ui.RunPage(dialog) != QDialog::Accepted) return std::nullopt;
  // "%d.%d.%d.%d" of four filled fields, unless it is 255.255.255.255.
  if (address->FilledCount() != 4 || !IsDottedAddress(address->Text())) return std::string();
  return address->Text();
}

bool Wizard::AdapterOk(QDialog& page, QTableWidget* lan, QTableWidget* wan, int mode, const std::string& router) {
  auto checkedRow = [](QTableWidget* list) {
    for (int r = 0; r < list->rowCount(); ++r) {
      if (list->item(r, 0) && list->item(r, 0)->checkState() == Qt::Checked) return r;
    }
    return -1;
  };
  const int lanRow = checkedRow(lan), wanRow = checkedRow(wan);
  if (lanRow < 0) return d_.ui.Notify("必须选择LAN口网卡！"), false;
  if (wanRow < 0) return d_.ui.Notify("必须选择WAN口网卡！"), false;
  AdapterChoice choice;
  choice.lanInterface = CellText(lan, lanRow, 2);
  choice.wanInterface = CellText(wan, wanRow, 2);
  if (choice.lanInterface == choice.wanInterface) return d_.ui.Notify("LAN口网卡和WAN口网卡不能相同！"), false;
  choice.mode = mode;
  if (mode == 1 && router.empty()) return d_.ui.Notify("网桥模式下，必须输入路由器的IP地址！"), false;
  if (mode == 1 && !IsValidRouterAddress(router)) return d_.ui.Notify(INVALID_ADDRESS_TEXT), false;
  choice.routerAddress = mode == 1 ? router : "aaaa";
  choice.wanRowText = CellText(wan, wanRow, 1);
  choice.adsl = wan->item(wanRow, 3) && wan->item(wanRow, 3)->data(Qt::UserRole).toBool();
  choice.lanAddress = CellText(lan, lanRow, 0);
  // A LAN adapter without an address: the operator gives it, until valid or cancelled.
  while (choice.lanAddress.empty()) {
    const auto typed = AskAddress("LAN口IP地址", "找不到内网网卡（LAN口）IP地址，请输入其IP地址");
    if (!typed) return false;
    if (typed->empty()) d_.ui.Notify(INVALID_ADDRESS_TEXT);
    choice.lanAddress = *typed;
  }
  AdapterAddresses addresses;
  if (mode == 1) {
    for (;;) {
      const auto dns = AskAddress("DNS服务器IP地址",
                                  "请输入客户机上网用的DNS服务器IP地址。此DNS服务器IP地址，不能指到路由器，必须是公网上的一个DNS服务器"
                                  "IP地址。如果有多个DNS服务器IP地址，请设置其中最常用的一个。");
      if (!dns) return false;
      if (!dns->empty()) {
        addresses.dnsServer = *dns;
        break;
      }
      d_.ui.Notify(INVALID_ADDRESS_TEXT);
    }
  }
  std::string failed;
  const std::string prog = Prog();
  // The adapters, config.txt, the portal pages and wanif.txt change as one: a failure at any file puts
  // back every file written before it, so the page can be confirmed again.
  AdapterFileEdits edits;
  if (!ApplyAdapterSettings(d_.sysroot, prog, choice, addresses, edits, failed)) {
    edits.Undo();
    return d_.ui.Notify(failed), false;
  }
  if (mode == 1) d_.ui.Inform(BRIDGE_NOTE_TEXT);
  struct stat st{};
  const bool fresh = flow_.mode == 0;
  const bool writeConfig = fresh || ::stat((prog + "config.txt").c_str(), &st) != 0;
  // The pages get the address config.txt gets; an upgrade that keeps config.txt patched them already.
  if (!WriteAdapterFiles(prog, flow_.webFolder, choice, writeConfig, writeConfig, edits, failed)) {
    edits.Undo();
    return d_.ui.Notify(WRITE_FAILED_TEXT + failed), false;
  }
  if (!fresh) {
    d_.driver.BeginDriverUpdate(DRIVER_COMPONENT_ID, 1, "xxxxx");
    d_.sleeper.Sleep(3000);
    d_.driver.SetDriverAdapterBinding(DRIVER_COMPONENT_ID, "<" + choice.lanInterface + "><" + choice.wanInterface + ">");
  }
  flow_.lanAddress = choice.lanAddress;
  page.accept();
  return true;
}

PageResult Wizard::Adapters() {
  Page p("LAN口和WAN口设置");
  auto makeList = [&p](int id, const char* label, bool adslColumn) {
    p.layout->addWidget(Text(&p.dialog, label));
    auto* list = new QTableWidget(0, adslColumn ? 4 : 3, &p.dialog);
    list->setObjectName(QString("ctl%1").arg(id));
    QStringList headers{QString::fromUtf8("IP地址"), QString::fromUtf8("网卡名称"), QString::fromUtf8("网卡内部名称")};
    if (adslColumn) headers << QString::fromUtf8("是否ADSL接口");
    list->setHorizontalHeaderLabels(headers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    p.layout->addWidget(list);
    return list;
  };
  QTableWidget* lan = makeList(1009, "请选择连接内部局域网的那块网卡（LAN口、下行口）", false);
  QTableWidget* wan = makeList(1010, "请选择连接Internet的那块网卡（WAN口、上行口）", true);
  const auto adapters = d_.adapters.list ? d_.adapters.list() : std::vector<AdapterInfo>{};
  for (const auto& a : adapters) {
    if (!IsListedAdapter(a)) continue;
    // Rows go in at the top, so the lists show the adapters in reverse order.
    for (QTableWidget* list : {lan, wan}) {
      list->insertRow(0);
      const std::string address = a.address == 0 ? "" : AddressText(a.address);
      SetRowTexts(list, 0, {address, a.name + "->" + DeviceDescription(d_.adapters.sysClassNet, a.name), a.name});
      list->item(0, 0)->setFlags(list->item(0, 0)->flags() | Qt::ItemIsUserCheckable);
      list->item(0, 0)->setCheckState(Qt::Unchecked);
      if (list == wan) {
        auto* adsl = new QTableWidgetItem(QString::fromUtf8("否"));
        adsl->setData(Qt::UserRole, false);
        adsl->setFlags(adsl->flags() & ~Qt::ItemIsEditable);
        wan->setItem(0, 3, adsl);
      }
    }
  }
  // A click on a row's ADSL cell turns it on and off.
  QObject::connect(wan, &QTableWidget::cellClicked, &p.dialog, [wan](int row, int column) {
    if (column != 3 || !wan->item(row, 3)) return;
    const bool adsl = !wan->item(row, 3)->data(Qt::UserRole).toBool();
    wan->item(row, 3)->setData(Qt::UserRole, adsl);
    wan->item(row, 3)->setText(QString::fromUtf8(adsl ? "是" : "否"));
  });
  QButtonGroup group;
  auto* modes = new QHBoxLayout;
  modes->addWidget(Text(&p.dialog, "运行模式"));
  modes->addWidget(Radio(&p.dialog, group, 1017, "网关NAT模式", true));
  modes->addWidget(Radio(&p.dialog, group, 1018, "透明网桥模式", false));
  modes->addWidget(Text(&p.dialog, "路由器IP地址"));
  auto* router = new QLineEdit(&p.dialog);
  router->setObjectName("ctl1013");
  router->setEnabled(false);
  modes->addWidget(router);
  p.layout->addLayout(modes);
  QObject::connect(&group, &QButtonGroup::idClicked, &p.dialog, [router](int id) { router->setEnabled(id == 1018); });
  QPushButton* next = p.Button(1, "下一步");
  next->setDefault(true);
  QObject::connect(next, &QPushButton::clicked, &p.dialog, [this, &p, lan, wan, &group, router] {
    AdapterOk(p.dialog, lan, wan, group.checkedId() == 1018 ? 1 : 0, TrimBlanks(U8(router->text())));
  });
  return p.Run(d_.ui);
}

PageResult Wizard::Group() {
  Page p("程序组创建");
  p.layout->addWidget(Text(&p.dialog, "程序组名称"));
  auto* name = new QLineEdit(QString::fromUtf8(DEFAULT_GROUP_NAME), &p.dialog);
  name->setObjectName("ctl1005");
  p.layout->addWidget(name);
  auto* create = new QCheckBox(QString::fromUtf8("创建程序组"), &p.dialog);
  create->setObjectName("ctl1007");
  create->setChecked(true);
  p.layout->addWidget(create);
  auto* autoStart = new QCheckBox(QString::fromUtf8("操作系统启动时自动运行计费程序"), &p.dialog);
  autoStart->setObjectName("ctl1008");
  p.layout->addWidget(autoStart);
  p.layout->addWidget(Text(&p.dialog, "（不推荐使用此选项。推荐操作系统全部启动完毕后，再手工运行启动Qor监视计费器。）"));
  QPushButton* next = p.Button(1, "下一步");
  next->setDefault(true);
  QObject::connect(next, &QPushButton::clicked, &p.dialog, [this, &p, name, create, autoStart] {
    ProgramGroupInput in;
    in.sysroot = d_.sysroot;
    in.programFolder = flow_.programFolder;
    in.webFolder = flow_.webFolder;
    in.groupName = TrimBlanks(U8(name->text()));
    in.createGroup = create->isChecked();
    in.autoStart = autoStart->isChecked();
    if (in.createGroup && !in.groupName.empty() && !IsValidGroupName(in.groupName)) {
      d_.ui.Notify(INVALID_GROUP_TEXT);
      return;
    }
    if (in.createGroup && !IsGbkGroupName(in.groupName)) {
      d_.ui.Notify(GROUP_NOT_GBK_TEXT);
      return;
    }
    std::string failed;
    if (!WriteProgramGroup(in, failed)) {
      d_.ui.Notify(WRITE_FAILED_TEXT + failed);
      return;
    }
    p.dialog.accept();
  });
  return p.Run(d_.ui);
}

PageResult Wizard::Finish() {
  Page p("完成");
  MarkManifestComplete(d_.sysroot);
  std::string done = DONE_TEXT;
  if (flow_.mode == 0) {
    // The web files recorded at installation get the LAN address.
    const QSettings ini(Q(Prog() + "qormonitor.ini"), QSettings::IniFormat);
    auto under = [this](const QString& target) {
      std::string path = U8(target);
      while (!path.empty() && path.front() == '/') path.erase(0, 1);
      return d_.sysroot + path;
    };
    std::string failed;
    if (!PatchWebFiles(under(ini.value("HttpdConf").toString()), under(ini.value("PhpIni").toString()),
                       flow_.lanAddress, failed)) {
      done = WRITE_FAILED_TEXT + failed;
    }
  }
  done += SkippedServicesText(d_.services.Skipped());
  auto* label = Text(&p.dialog, done);
  label->setObjectName("ctlDone");
  p.layout->addWidget(label);
  p.layout->addWidget(ReadOnlyText(&p.dialog, 1005, FinishTips(flow_.lanAddress)));
  QObject::connect(p.Button(1000, "了解系统"), &QPushButton::clicked, &p.dialog,
                   [this] { d_.ui.OpenHelp(Prog() + "help/index.html"); });
  QObject::connect(p.Button(1003, "重启计费机"), &QPushButton::clicked, &p.dialog, [this, &p] {
    p.dialog.accept();
    d_.restarter.Restart();
  });
  QObject::connect(p.Button(2, "以后重启"), &QPushButton::clicked, &p.dialog, &QDialog::reject);
  p.Run(d_.ui);
  return PageResult::Ok;
}

WizardFlow Wizard::Run() {
  while (!flow_.Ended()) {
    PageResult r = PageResult::Cancel;
    switch (flow_.Page()) {
      case 1: r = Welcome(); break;
      case 2: r = Mode(); break;
      case 3: r = Edition(); break;
      case 4: r = Folder(true); break;
      case 5: r = Folder(false); break;
      case 6: r = Progress(); break;
      case 7: r = Adapters(); break;
      case 8: r = Group(); break;
      case 9: r = Finish(); break;
      default: break;
    }
    flow_.Finish(r);
  }
  return flow_;
}

}  // namespace

WizardFlow RunInstallWizard(const WizardDevices& devices) { return Wizard(devices).Run(); }

}  // namespace qor::setup
