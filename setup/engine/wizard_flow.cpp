#include "setup/engine/wizard_flow.h"

namespace qor::setup {

void WizardFlow::Finish(PageResult result) {
  if (page_ == 0) return;
  if (result == PageResult::Cancel) {
    page_ = 0;
    return;
  }
  if (result == PageResult::Back) {
    page_ = page_ >= 2 && page_ <= 5 ? page_ - 1 : 0;
    return;
  }
  switch (page_) {
    case 7:
      page_ = mode == 1 ? 9 : 8;
      break;
    case 9:
      page_ = 0;
      break;
    default:
      ++page_;
      break;
  }
}

}  // namespace qor::setup
