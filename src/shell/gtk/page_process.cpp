// Whether the web processes worked since the probe last looked, from their processor time.
#include "base/process_cpu.h"
#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

// WebKit starts its web processes itself and names none of them; the kernel's name of each.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

}  // namespace

// The windows share their web processes: each window looks at all of them, from its own last look.
std::optional<bool> GtkShellWindow::pageProcessWorked() {
    return pageWork_.worked(base::childrenCpuTicks(kWebProcessName), base::cpuTicksPerSecond(),
                            app_.clock().now());
}

}  // namespace shell::gtk
