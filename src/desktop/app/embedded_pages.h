// The program's embedded pages and images: the start page's tree and the tray icon.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "shell/assets.h"
#include "texts/locale.h"

namespace desktop {

// The start page, its images and the tray icons, served at the root of the pages' origin; the
// start page in the language `locale` gives at each request (startPageFor).
shell::AssetHandler assetHandler(std::function<Locale()> locale);
// The tray icon (a 96 x 96 PNG of the asset tree), also the application's icon. Empty when the
// tree has none.
std::span<const std::byte> trayIconPNG();

}  // namespace desktop
