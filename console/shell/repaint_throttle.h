#pragma once
// Holds a list's repaints to one per interval while its rows change in bursts: logins after a
// gateway restart add rows faster than a table can be drawn.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

class QAbstractItemView;

namespace qor {

// The view still takes each change of its model at once (rows, selection and scroll range stay
// exact); only the drawing of its rows and scroll bars is held. The first change of a quiet list is
// drawn at once; once it is drawn, changes that follow within intervalMs are drawn together when it
// ends, and so on while the burst lasts. A hidden view is never held.
class CRepaintThrottle : public QObject {
 public:
  // The view's model is taken as it is now; the throttle lives as the view's child.
  CRepaintThrottle(QAbstractItemView* view, int intervalMs);
  // Another widget that changes with the list's rows (the online count) is drawn with it: its state
  // is set at once, its drawing held with the rows'.
  void HoldWith(QWidget* widget);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Changed();
  void IntervalEnded();
  void SetHeld(bool held);

  QAbstractItemView* view_;
  std::vector<QPointer<QWidget>> held_;  // the rows' area first
  QTimer timer_;
  bool drawn_ = false;  // the view was drawn since the interval began
};

}  // namespace qor
