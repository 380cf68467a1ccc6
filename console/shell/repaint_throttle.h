#pragma once
// Holds a list's repaints to one per interval while its rows change in bursts: logins after a
// gateway restart add rows faster than a table can be drawn.

#include <QObject>
#include <QTimer>

class QAbstractItemView;

namespace qor {

// The view still takes each change of its model at once (rows, selection and scroll range stay
// exact); only the drawing is held. The first change of a quiet list is drawn at once, changes that
// follow within intervalMs are drawn together when it ends. A hidden view is never held.
class CRepaintThrottle : public QObject {
 public:
  // The view's model is taken as it is now; the throttle lives as the view's child.
  CRepaintThrottle(QAbstractItemView* view, int intervalMs);

 private:
  void Changed();
  void IntervalEnded();

  QAbstractItemView* view_;
  QTimer timer_;
};

}  // namespace qor
