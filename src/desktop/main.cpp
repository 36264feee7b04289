// sivra-desktop: the tray shell's entry point.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/assembly.h"
#include "system/quit_signals.h"

int main() {
    // The program lives until the process ends: its tasks may still run at exit.
    desktop::AssemblyParts parts;
    parts.createApplication = shell::createApplication;
    desktop::Program* program = desktop::assemble(std::move(parts)).release();
    desktop::App& controller = *program->controller;
    desktop::quitOnSystemRequest([&controller] { controller.requestQuit(); });
    const int status = desktop::runProgram(*program);
    // Background tasks may still use what static destructors would tear down.
    std::fflush(nullptr);
    std::_Exit(status);
}
