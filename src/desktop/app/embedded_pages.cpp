/*
 * Builds the page handler's assets from the embedded file table, and looks up the tray icon there
 * by exact path.
 */
#include "app/embedded_pages.h"

#include <string>
#include <vector>

#include "app/start_page.h"
#include "base/embed.h"
#include "embed/embeddedAssets.h"

namespace desktop {

shell::AssetHandler assetHandler(std::function<Locale()> locale) {
    std::vector<shell::Asset> assets;
    for (const auto& file : embeddedAssets()) {
        shell::Asset asset{std::string(file.path), file.bytes, nullptr};
        // Without a locale callback the start page keeps its embedded bytes, with no render
        // function.
        if (file.path == "/index.html" && locale) {
            // Captured by value, as this runs after the function has returned; locale() is asked
            // at each render.
            asset.render = [html = base::embeddedText(file.bytes), locale] { return startPageFor(html, locale()); };
        }
        assets.push_back(std::move(asset));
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
