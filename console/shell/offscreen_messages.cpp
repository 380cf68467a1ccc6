#include "console/shell/offscreen_messages.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

namespace qor {
namespace {

QtMessageHandler g_previous = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (g_previous != nullptr) g_previous(type, context, message);
}

}  // namespace

void InstallOffscreenMessageFilter() {
  if (QGuiApplication::platformName() != QLatin1String("offscreen") || g_previous != nullptr) return;
  g_previous = qInstallMessageHandler(Filter);
}

}  // namespace qor
