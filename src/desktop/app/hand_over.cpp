// The hand-over's rule and the controller's side of it: a start that took over from an older
// shell says so on its start page.
#include "app/hand_over.h"

#include "app/app.h"
#include "runtime/package.h"
#include "runtime/portable_package.h"
#include "texts/texts.h"

namespace desktop {

ShellVersion thisShellVersion() {
    return {SIVRA_PROGRAM_VERSION, findPortablePackage().version().value_or(std::string())};
}

bool takesOver(const ShellVersion& starting, const std::optional<ShellVersion>& running) {
    if (!running) return true;
    if (const int package = compareVersions(starting.package, running->package); package != 0) return package > 0;
    return compareVersions(starting.program, running->program) > 0;
}

// Before the boot's first status: the page of this start says that Sivra is being updated from
// its first frame until the boot's own statuses follow.
void App::beginUpdate() {
    {
        std::lock_guard lock(bootMu_);
        boot_.beginUpdate();
    }
    setStatus(desktopText(store_.get().Locale, "status.updating"));
}

void App::olderStillRuns() {
    failBoot(desktopText(store_.get().Locale, "error.older_still_runs", std::to_string(kHandOverPatience.count())), false);
}

}  // namespace desktop
