#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "embed/shell_bridge_script.h"
#include "shell/assets.h"

namespace {

std::string text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string sourceFile(const std::string& relative) {
    auto contents = base::fs::readFile(std::string(SIVRA_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(contents) << relative;
    return contents ? *contents : std::string();
}

TEST(ShellRuntime, ModuleIsServedWhateverTheTree) {
    const std::string module = sourceFile("src/shell/page/runtime.js");
    ASSERT_FALSE(module.empty());
    const char page[] = "<html></html>";
    const std::vector<std::vector<shell::Asset>> trees = {
        {},
        {{"/index.html", std::as_bytes(std::span(page, sizeof page - 1))}},
    };
    for (const auto& tree : trees) {
        const shell::AssetHandler assets(tree);
        for (const char* request : {"/shell/runtime.js", "/shell/runtime.js?v=1", "/shell/runtime.js#x", "/shell/%72untime.js"}) {
            auto response = assets.serve(request);
            ASSERT_TRUE(response) << request;
            EXPECT_EQ(text(response->bytes), module) << request;
            EXPECT_EQ(response->mimeType, "text/javascript; charset=utf-8") << request;
        }
        for (const char* request : {"/shell/runtime.js/", "/shell/runtime.jsx", "/shell/", "/runtime.js", "/Shell/runtime.js",
                                    "/shell/../shell/runtime.js", "/shell/runtime.js%00"}) {
            EXPECT_FALSE(assets.serve(request)) << request;
        }
    }
}

TEST(ShellRuntime, TreeFileAtTheModulePathIsTheTrees) {
    const char own[] = "export const mine = 1;";
    const shell::AssetHandler assets({{"/shell/runtime.js", std::as_bytes(std::span(own, sizeof own - 1))}});
    auto response = assets.serve(shell::kScriptModulePath);
    ASSERT_TRUE(response);
    EXPECT_EQ(text(response->bytes), own);
}

TEST(ShellRuntime, ModuleOffersTheContract) {
    const std::string module = sourceFile("src/shell/page/runtime.js");
    for (const char* exported : {"export function callByName(name, ...args)", "export function on(name, callback)",
                                 "export function emit(name, data)", "kind: \"ready\"", "kind: \"call\"", "kind: \"emit\""}) {
        EXPECT_NE(module.find(exported), std::string::npos) << exported;
    }
}

TEST(ShellRuntime, BridgeScriptIsEmbedded) {
    const std::string bridge = text(shell_bridge_script());
    EXPECT_EQ(bridge, sourceFile("src/shell/page/bridge.js"));
    EXPECT_NE(bridge.find("window.webkit.messageHandlers"), std::string::npos);
    EXPECT_NE(bridge.find("\"sivraBridge\""), std::string::npos);
}

}  // namespace
