// The embedded file tree that pages load from the shell's own origin.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
    std::string path;  // below the origin's root, with a leading "/": "/index.html"
    std::span<const std::byte> bytes;
    // When set, what is served instead of `bytes`, made for each request (a page filled in for
    // the user's language as it is now).
    std::function<std::string()> render{};
};

struct AssetResponse {
    std::span<const std::byte> bytes;  // the embedded bytes, or `made`'s
    std::string mimeType;
    std::shared_ptr<const std::string> made;  // what a rendered asset made; keeps `bytes` alive
};

class AssetHandler {
public:
    explicit AssetHandler(std::vector<Asset> assets) : assets_(std::move(assets)) {}

    // The file for a request path ("/" is "/index.html"; query and fragment are ignored,
    // percent escapes decoded), the shell's script module included; nothing for paths outside
    // the tree or with a malformed escape. Paths match exactly, never normalised.
    std::optional<AssetResponse> serve(std::string_view requestPath) const;

private:
    std::vector<Asset> assets_;
};

// The fixed path at which the shell serves its script module.
inline constexpr std::string_view kScriptModulePath = "/shell/runtime.js";

}  // namespace shell
