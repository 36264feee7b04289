/*
 * Checks which request paths from a page are answered from a fixed set of assets, with which media
 * type, and which get no answer. Each asset's bytes are its own path, and a response is flattened
 * into one string, so a single comparison covers both the file chosen and its type. The first test
 * lists requests that are served, the second those that are not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace {

// A view without a copy and without the final NUL; the text has to outlive it.
std::span<const std::byte> bytesOf(const char* text) {
    return {reinterpret_cast<const std::byte*>(text), std::strlen(text)};
}

// Each asset's contents is its own name, so a response shows which file was served.
shell::AssetHandler handler() {
    std::vector<shell::Asset> assets;
    for (const char* path : {"/index.html", "/shell/runtime.js", "/app.css", "/data.json", "/img/mascot.webp",
                             "/icon.PNG", "/logo.svg", "/favicon.ico", "/font.woff2", "/a file.html", "/LICENSE",
                             "/v1.2/readme"}) {
        // The view points into a string literal, which lives as long as the program, so the
        // handler can be returned from here.
        assets.push_back({path, bytesOf(path)});
    }
    return shell::AssetHandler(std::move(assets));
}

std::string describe(const std::optional<shell::AssetResponse>& response) {
    if (!response) {
        return "not found";
    }
    // The bytes carry no final NUL, so their length has to be passed along.
    return std::string(reinterpret_cast<const char*>(response->bytes.data()), response->bytes.size()) + " " + response->mimeType;
}

// The query and fragment are cut off before the path is looked at, so the "/../" in "?x=/../#y"
// does no harm. Escapes are then decoded: %69 is "i". The type follows the extension in any case,
// and the dot in "/v1.2/readme" belongs to a directory, so that file has none.
TEST(AssetHandler, ServesExactPathsWithTheirTypes) {
    const auto assets = handler();
    const struct {
        const char* request;
        const char* want;
    } cases[] = {
        {"/", "/index.html text/html; charset=utf-8"},
        {"", "/index.html text/html; charset=utf-8"},
        {"/?v=2", "/index.html text/html; charset=utf-8"},
        {"/#top", "/index.html text/html; charset=utf-8"},
        {"/index.html", "/index.html text/html; charset=utf-8"},
        {"/shell/runtime.js?x=/../#y", "/shell/runtime.js text/javascript; charset=utf-8"},
        {"/app.css", "/app.css text/css; charset=utf-8"},
        {"/data.json", "/data.json application/json"},
        {"/img/mascot.webp", "/img/mascot.webp image/webp"},
        {"/icon.PNG", "/icon.PNG image/png"},
        {"/logo.svg", "/logo.svg image/svg+xml"},
        {"/favicon.ico", "/favicon.ico image/x-icon"},
        {"/font.woff2", "/font.woff2 font/woff2"},
        {"/a%20file.html", "/a file.html text/html; charset=utf-8"},
        {"/%69ndex.%68tml", "/index.html text/html; charset=utf-8"},
        {"/LICENSE", "/LICENSE application/octet-stream"},
        {"/v1.2/readme", "/v1.2/readme application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(assets.serve(c.request)), c.want) << c.request;
    }
}

TEST(AssetHandler, NothingOutsideTheTreeOrMalformed) {
    const auto assets = handler();
    // Paths are matched as they are, never tidied: "/./index.html" is not "/index.html", and
    // escaped dots, slashes and backslashes gain nothing over plain ones. A C string ends at its
    // first NUL, so the raw NUL is tested after the loop with an explicit length of 16 (11 + 1 +
    // 4).
    for (const char* request : {
             "/missing.html", "/index.htm", "index.html", "/INDEX.HTML", "//index.html", "/./index.html",
             "/../index.html", "/shell/../index.html", "/%2e%2e/index.html", "/..%2findex.html", "/shell%2f..%2findex.html",
             "\\index.html", "/shell\\runtime.js", "/%5cindex.html", "/index.html%00", "/index.html%00.png",
             "/%", "/%2", "/%zz", "/index%2", "/index.html/", "/shell/", "/img", "/a file.html%",
         }) {
        EXPECT_EQ(describe(assets.serve(request)), "not found") << request;
    }
    // A NUL byte in the request itself is no different from an escaped one.
    EXPECT_FALSE(assets.serve(std::string_view("/index.html\0.png", 16)));
}

}  // namespace
