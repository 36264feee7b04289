#include "app/dock_reopen.h"

namespace desktop {

void restoreMainAfterDockClick(DockRestoreWindow* main, DockRestoreWindow* settings) {
    if (settings != nullptr) {
        settings->hide();
    }
    if (main == nullptr) {
        return;
    }
    if (main->isMinimised()) {
        main->restore();
    }
    main->show();
    main->focus();
}

}  // namespace desktop
