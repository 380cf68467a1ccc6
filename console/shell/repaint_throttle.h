#pragma once
// Holds a list's repaints to one per interval while its rows change in bursts: logins after a
// gateway restart add rows faster than a table can be drawn.

#include <QObject>
#include <QTimer>

class QAbstractItemView;

namespace qor {

// The view still takes each change of its model at once (rows, selection and scroll range stay
// exact); only the drawing of its rows is held. The first change of a quiet list is drawn at once; once it is
// drawn, changes that follow within intervalMs are drawn together when it ends, and so on while the
// burst lasts. A hidden view is never held.
class CRepaintThrottle : public QObject {
 public:
  // The view's model is taken as it is now; the throttle lives as the view's child.
  CRepaintThrottle(QAbstractItemView* view, int intervalMs);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Changed();
  void IntervalEnded();

  QAbstractItemView* view_;
  QTimer timer_;
  bool drawn_ = false;  // the view was drawn since the interval began
};

}  // namespace qor
