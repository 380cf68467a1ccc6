#pragma once
// Qt's offscreen platform warns on every window that asks for a size hint, a warning about itself
// that tells the operator nothing. A program running offscreen drops that one message; every other
// message goes on to Qt's own handler.

namespace qor {

// Call once, after the QApplication exists.
void InstallOffscreenMessageFilter();

}  // namespace qor
