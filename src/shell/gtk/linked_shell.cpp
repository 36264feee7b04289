// The GTK shell for a program that links it (the tests); the program itself opens it at run
// time (module_loader.cpp).
#include "gtk/gtk_shell.h"

namespace shell {

std::unique_ptr<Application> createApplication(ApplicationOptions options) {
    return gtk::makeApplication(std::move(options));
}

}  // namespace shell
