// Saves the settings in a process of its own, as the settings window does, so that a test can
// stop it part way (file_op_hooks.cpp). SIVRA_HOME gives the data home. Arguments: the locale
// and the port to save over the loaded settings; with --stale-temporaries N, first leaves N
// temporary files named as this process's saves would be, as a process of the same id that
// was stopped while saving would have left them. Exits 0 when the save succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "file_op_hooks.h"
#include "settings/data_home.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
    int stale = 0;
    if (argc == 5 && std::string(argv[1]) == "--stale-temporaries") {
        stale = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [--stale-temporaries N] LOCALE PORT\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < stale; ++i) {
        const std::string temp = desktop::settingsPath() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i);
        if (!base::fs::OutputFile::create(temp, 0644)) return 2;
    }
    desktop::SettingsStore store(desktop::loadSettings());
    desktop::Settings settings = store.get();
    settings.Locale = argv[1];
    settings.Port = desktop::PortSetting::fromNumber(std::atoll(argv[2]));
    armFileOpHooks();
    auto saved = store.save(settings);
    if (!saved) {
        std::printf("error: %s\n", saved.error().message().c_str());
        return 1;
    }
    return 0;
}
