#include "console/shell/repaint_throttle.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>

namespace qor {

CRepaintThrottle::CRepaintThrottle(QAbstractItemView* view, int intervalMs) : QObject(view), view_(view) {
  timer_.setSingleShot(true);
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &CRepaintThrottle::IntervalEnded);
  view->viewport()->installEventFilter(this);
  held_ = {view->viewport(), view->verticalScrollBar(), view->horizontalScrollBar()};
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  connect(model, &QAbstractItemModel::rowsInserted, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::dataChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, &CRepaintThrottle::Changed);
  connect(model, &QAbstractItemModel::modelReset, this, &CRepaintThrottle::Changed);
}

void CRepaintThrottle::HoldWith(QWidget* widget) {
  held_.emplace_back(widget);
  if (!view_->viewport()->updatesEnabled()) widget->setUpdatesEnabled(false);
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
  // Held only once the interval's drawing is done: a burst never keeps the list from being drawn. The
  // rows' area and the scroll bars are held, not the view itself: a view held whole is not drawn again
  // when it is let go.
  if (drawn_ && view_->viewport()->updatesEnabled()) SetHeld(true);
}

void CRepaintThrottle::SetHeld(bool held) {
  for (const auto& widget : held_) {
    if (widget != nullptr) widget->setUpdatesEnabled(!held);
  }
}

void CRepaintThrottle::IntervalEnded() {
  if (view_->viewport()->updatesEnabled()) return;
  // Drawn now, and what changes after that drawing in the next interval is held again.
  drawn_ = false;
  SetHeld(false);  // each widget let go is drawn
  timer_.start();
}

}  // namespace qor
