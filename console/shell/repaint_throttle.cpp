#include "console/shell/repaint_throttle.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>

namespace qor {

CRepaintThrottle::CRepaintThrottle(QAbstractItemView* view, int intervalMs) : QObject(view), view_(view) {
  timer_.setSingleShot(true);
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &CRepaintThrottle::IntervalEnded);
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  connect(model, &QAbstractItemModel::rowsInserted, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::dataChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::modelReset, this, &CRepaintThrottle::Changed);
}

void CRepaintThrottle::Changed() {
  if (!view_->isVisible()) return;
  if (!timer_.isActive()) {
    // A quiet list shows the change at once and holds what follows.
    timer_.start();
    return;
  }
  if (view_->updatesEnabled()) view_->setUpdatesEnabled(false);
}

void CRepaintThrottle::IntervalEnded() {
  if (view_->updatesEnabled()) return;
  // Drawn now, and what changes in the next interval is held again.
  view_->setUpdatesEnabled(true);
  timer_.start();
}

}  // namespace qor
