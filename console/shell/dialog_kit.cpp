#include "console/shell/dialog_kit.h"

#include <algorithm>

#include <QButtonGroup>
#include <QDesktopServices>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QUrl>
#include <QValidator>

#include "console/common/gbk.h"
#include "console/common/program_folder.h"

namespace qor {
namespace {

// Digits only, and never a number above max (an empty field is allowed while typing).
class CRangeValidator final : public QValidator {
 public:
  CRangeValidator(int max, QObject* parent) : QValidator(parent), max_(max) {}
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    long long v = 0;
    for (const QChar c : input) {
      if (c < '0' || c > '9') return Invalid;
      v = v * 10 + (c.unicode() - '0');
      if (v > max_) return Invalid;
    }
    return Acceptable;
  }

 private:
  int max_;
};

}  // namespace

void SetUpDialog(QDialog& dialog, const char* caption, int pointSize) {
  dialog.setWindowTitle(QString::fromUtf8(caption));
  QFont font = dialog.font();
  font.setFamilies({"SimSun", QString::fromUtf8("宋体"), "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
  font.setPointSize(pointSize);
  dialog.setFont(font);
}

QPushButton* MakeButton(QWidget* parent, int id, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString("ctl%1").arg(id));
  button->setAutoDefault(false);
  return button;
}

void OpenHelpTopic(const std::string& topic) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ProgramFolder() + "help/" + topic)));
}

QPushButton* AddButtonRow(QDialog& dialog, QBoxLayout& layout, int helpId, const char* topic) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* ok = MakeButton(&dialog, 1, "确定");
  ok->setDefault(true);
  QPushButton* cancel = MakeButton(&dialog, 2, "取消");
  QPushButton* help = MakeButton(&dialog, helpId, "帮助");
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(help);
  layout.addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  help->setProperty("helpTopic", QString::fromUtf8(topic));
  const std::string page = topic;
  QObject::connect(help, &QPushButton::clicked, &dialog, [page] { OpenHelpTopic(page); });
  return ok;
}

QLineEdit* MakeTextField(QWidget* parent, int id, std::size_t maxGbkBytes) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString("ctl%1").arg(id));
  field->setMaxLength(static_cast<int>(maxGbkBytes));
  QObject::connect(field, &QLineEdit::textChanged, field, [field, maxGbkBytes](const QString& text) {
    const std::string utf8 = U8(text);
    if (GbkFromUtf8(utf8).size() <= maxGbkBytes) return;
    field->setText(Q(Utf8CutToGbkBytes(utf8, maxGbkBytes)));
  });
  return field;
}

QLineEdit* MakeNumberField(QWidget* parent, int id, int maxDigits) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString("ctl%1").arg(id));
  field->setMaxLength(maxDigits);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  return field;
}

QLineEdit* MakeRangeField(QWidget* parent, int id, int max) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString("ctl%1").arg(id));
  field->setMaxLength(QString::number(max).size());
  field->setValidator(new CRangeValidator(max, field));
  return field;
}

int FieldNumber(const QLineEdit* field) {
  bool ok = false;
  const int value = field->text().toInt(&ok);
  return ok ? value : 0;
}

QTableWidget* MakeReportList(QWidget* parent, const std::vector<const char*>& headers) {
  auto* list = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  list->setObjectName("ctl1000");
  QStringList labels;
  for (const char* h : headers) labels << QString::fromUtf8(h);
  list->setHorizontalHeaderLabels(labels);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  return list;
}

void FitReportColumns(QTableWidget* list, const std::vector<const char*>& texts) {
  // Room for the header's sort mark and the cells' margins.
  constexpr int HEADER_PADDING = 24;
  constexpr int CELL_PADDING = 16;
  const QFontMetrics headerMetrics = list->horizontalHeader()->fontMetrics();
  int widest = 0;
  for (int c = 0; c < list->columnCount(); ++c) {
    const QTableWidgetItem* header = list->horizontalHeaderItem(c);
    if (header != nullptr) widest = std::max(widest, headerMetrics.horizontalAdvance(header->text()) + HEADER_PADDING);
  }
  for (const char* text : texts) {
    widest = std::max(widest, list->fontMetrics().horizontalAdvance(QString::fromUtf8(text)) + CELL_PADDING);
  }
  const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  list->setMinimumWidth(widest * list->columnCount() + 2 * list->frameWidth() + scrollBar);
}

void SetRowTexts(QTableWidget* list, int row, const std::vector<std::string>& texts) {
  for (std::size_t c = 0; c < texts.size(); ++c) {
    auto* item = new QTableWidgetItem(Q(texts[c]));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    list->setItem(row, static_cast<int>(c), item);
  }
}

std::string CellText(const QTableWidget* list, int row, int column) {
  const QTableWidgetItem* item = list->item(row, column);
  return item != nullptr ? U8(item->text()) : std::string();
}

int SelectedRow(const QTableWidget* list) {
  const QList<QTableWidgetItem*> items = list->selectedItems();
  return items.isEmpty() ? -1 : items.front()->row();
}

CRadioPair::CRadioPair(QWidget* parent, int firstId, const char* firstText, int secondId, const char* secondText) {
  first_ = new QRadioButton(QString::fromUtf8(firstText), parent);
  first_->setObjectName(QString("ctl%1").arg(firstId));
  second_ = new QRadioButton(QString::fromUtf8(secondText), parent);
  second_->setObjectName(QString("ctl%1").arg(secondId));
  // Each pair is its own group, whatever widget holds it.
  auto* group = new QButtonGroup(parent);
  group->addButton(first_);
  group->addButton(second_);
  first_->setChecked(true);
}

int CRadioPair::Value() const { return second_->isChecked() ? 1 : 0; }

void CRadioPair::SetValue(int value) { (value != 0 ? second_ : first_)->setChecked(true); }

void CRadioPair::SetEnabled(bool enabled) {
  first_->setEnabled(enabled);
  second_->setEnabled(enabled);
}

QWidget* RadioRow(QWidget* parent, const char* label, const CRadioPair& pair) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QString::fromUtf8(label), row), 1);
  pair.First()->setParent(row);
  pair.Second()->setParent(row);
  layout->addWidget(pair.First());
  layout->addWidget(pair.Second());
  return row;
}

}  // namespace qor
