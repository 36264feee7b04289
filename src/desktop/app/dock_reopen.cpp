/*
 * Brings windows back after a dock click, passing over a null one.
 */
#include "app/dock_reopen.h"

namespace desktop {

void showRestored(DockRestoreWindow* window) {
    if (window == nullptr) {
        return;
    }
    // A hidden window that is not minimised skips this and is just shown.
    if (window->isMinimised()) {
        window->restore();
    }
    window->show();
    window->focus();
}

void restoreMainAfterDockClick(DockRestoreWindow* main, DockRestoreWindow* settings) {
    if (settings != nullptr) {
        settings->hide();
    }
    showRestored(main);
}

}  // namespace desktop
