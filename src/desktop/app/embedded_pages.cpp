#include "app/embedded_pages.h"

#include <string>
#include <vector>

#include "embed/embeddedAssets.h"

namespace desktop {

shell::AssetHandler assetHandler() {
    std::vector<shell::Asset> assets;
    for (const auto& file : embeddedAssets()) {
        assets.push_back({std::string(file.path), file.bytes});
    }
    return shell::AssetHandler(std::move(assets));
}

std::span<const std::byte> trayIconPNG() {
    for (const auto& file : embeddedAssets()) {
        if (file.path == "/tray-icon.png") {
            return file.bytes;
        }
    }
    return {};
}

}  // namespace desktop
