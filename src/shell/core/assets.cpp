// AssetHandler (shell/assets.h): exact lookup of a decoded request path in the embedded tree.
#include <array>
#include <utility>

#include "base/strings.h"
#include "base/url.h"
#include "embed/shell_script_module.h"
#include "shell/assets.h"

namespace shell {

namespace {

std::string mimeTypeOf(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string extension = base::toLowerAscii(path.substr(dot));
        for (const auto& [known, type] : types) {
            if (extension == known) {
                return std::string(type);
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<AssetResponse> AssetHandler::serve(std::string_view requestPath) const {
    requestPath = requestPath.substr(0, requestPath.find_first_of("?#"));
    // A NUL, written or escaped, is in no file name of the tree.
    auto path = base::url::decode(requestPath, {.refuseNul = true});
    if (!path) {
        return std::nullopt;
    }
    if (path->empty() || *path == "/") {
        *path = "/index.html";
    }
    // Exact match only: "..", "\" and the like are parts of a name no asset has.
    for (const auto& asset : assets_) {
        if (asset.path == *path && asset.render) {
            auto made = std::make_shared<const std::string>(asset.render());
            return AssetResponse{std::as_bytes(std::span(made->data(), made->size())), mimeTypeOf(asset.path), made};
        }
        if (asset.path == *path) {
            return AssetResponse{asset.bytes, mimeTypeOf(asset.path), nullptr};
        }
    }
    // The shell's own module, whatever tree the program gave; a tree with a file of that path
    // serves its own (it is the program's, as trusted as the module).
    if (*path == kScriptModulePath) {
        return AssetResponse{shell_script_module(), mimeTypeOf(*path), nullptr};
    }
    return std::nullopt;
}

}  // namespace shell
