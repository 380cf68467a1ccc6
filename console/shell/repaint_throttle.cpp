#include "console/shell/repaint_throttle.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>

namespace qor {

CRepaintThrottle::CRepaintThrottle(QAbstractItemView* view, int intervalMs) : QObject(view), view_(view) {
  timer_.setSingleShot(true);
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &CRepaintThrottle::IntervalEnded);
  view->viewport()->installEventFilter(this);
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  connect(model, &QAbstractItemModel::rowsInserted, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::dataChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::modelReset, this, &CRepaintThrottle::Changed);
}

bool CRepaintThrottle::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint) drawn_ = true;
  return false;
}

void CRepaintThrottle::Changed() {
  if (!view_->isVisible()) return;
  if (!timer_.isActive()) {
    // A quiet list shows the change at once and holds what follows.
    drawn_ = false;
    timer_.start();
    return;
  }
  // Held only once the interval's drawing is done: a burst never keeps the list from being drawn. Only
  // the rows' area is held; a view held whole is not drawn again when it is let go.
  if (drawn_ && view_->viewport()->updatesEnabled()) view_->viewport()->setUpdatesEnabled(false);
}

void CRepaintThrottle::IntervalEnded() {
  if (view_->viewport()->updatesEnabled()) return;
  // Drawn now, and what changes after that drawing in the next interval is held again.
  drawn_ = false;
  view_->viewport()->setUpdatesEnabled(true);
  timer_.start();
}

}  // namespace qor
