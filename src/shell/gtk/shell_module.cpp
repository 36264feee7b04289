// The entry of the GTK shell's module (see shell_module.h).
#include "gtk/gtk_shell.h"
#include "gtk/shell_module.h"

extern "C" __attribute__((visibility("default"))) shell::Application* sivra_shell_make_application(
    shell::ApplicationOptions* options) {
    return shell::gtk::makeApplication(std::move(*options)).release();
}

// The entry's type is the one the loader expects.
static_assert(std::is_same_v<decltype(&sivra_shell_make_application), shell::gtk::ShellModuleEntry>);
