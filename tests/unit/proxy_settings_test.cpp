// The web views' proxy on Linux: loopback always direct, the user's proxy (GNOME's settings or
// the environment) for every other address.
#include <gtest/gtest.h>

#include <map>

#include "linux/proxy_settings.h"

namespace {

using shell::GnomeProxySettings;
using shell::ProxyPlan;
using Mode = ProxyPlan::Mode;
using Environment = std::map<std::string, std::string>;

ProxyPlan fromEnvironment(const Environment& environment) {
    return shell::loopbackDirectProxy(std::nullopt, [&environment](const std::string& name) -> std::optional<std::string> {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    });
}

ProxyPlan custom(std::string defaultProxy, std::vector<std::pair<std::string, std::string>> schemes,
                 std::vector<std::string> ignore) {
    return ProxyPlan{Mode::custom, std::move(defaultProxy), std::move(schemes), std::move(ignore), ""};
}

const std::vector<std::string> kLoopback = {"localhost", "127.0.0.0/8", "::1"};

TEST(ProxyFromTheEnvironment, LoopbackBypassesTheProxyEverythingElseKeepsIt) {
    const struct {
        const char* name;
        Environment environment;
        ProxyPlan want;
    } cases[] = {
        {"none named: the system's", {{"no_proxy", "localhost"}}, ProxyPlan{}},
        {"a corporate setup",
         {{"http_proxy", "http://proxy:3128/"}, {"https_proxy", "http://proxy:3128/"}, {"all_proxy", "socks://proxy:1080"},
          {"no_proxy", "localhost"}},
         custom("socks://proxy:1080", {{"http", "http://proxy:3128/"}, {"https", "http://proxy:3128/"}}, kLoopback)},
        {"no no_proxy", {{"http_proxy", "http://proxy:3128/"}},
         custom("", {{"http", "http://proxy:3128/"}, {"https", "http://proxy:3128/"}}, kLoopback)},
        {"the user's own bypass kept, a bare host:port an HTTP proxy",
         {{"https_proxy", "proxy:3128"}, {"no_proxy", ".corp.example, 10.0.0.0/8,localhost"}},
         custom("", {{"https", "http://proxy:3128"}}, {".corp.example", "10.0.0.0/8", "localhost", "127.0.0.0/8", "::1"})},
        {"upper case when lower is unset", {{"HTTP_PROXY", "http://up:1/"}, {"NO_PROXY", "intranet"}},
         custom("", {{"http", "http://up:1/"}, {"https", "http://up:1/"}}, {"intranet", "localhost", "127.0.0.0/8", "::1"})},
        {"lower case wins", {{"http_proxy", "http://low:1/"}, {"HTTP_PROXY", "http://up:1/"}},
         custom("", {{"http", "http://low:1/"}, {"https", "http://low:1/"}}, kLoopback)},
        {"no_proxy=* bypasses everything", {{"all_proxy", "http://proxy:3128/"}, {"no_proxy", "*"}},
         custom("", {}, {"*", "localhost", "127.0.0.0/8", "::1"})},
    };
    for (const auto& c : cases) EXPECT_EQ(fromEnvironment(c.environment), c.want) << c.name;
}

TEST(ProxyFromGnome, ManualProxiesWithLoopbackAddedToTheIgnoreList) {
    GnomeProxySettings manual;
    manual.mode = "manual";
    manual.httpHost = "proxy";
    manual.httpPort = 3128;
    // GNOME's settings win over the environment, as its resolver has it.
    const auto plan = [](const GnomeProxySettings& gnome) {
        return shell::loopbackDirectProxy(gnome, [](const std::string&) { return std::optional<std::string>("http://env:1/"); });
    };
    EXPECT_EQ(plan(manual), custom("", {{"http", "http://proxy:3128"}, {"https", "http://proxy:3128"}}, kLoopback));

    GnomeProxySettings full = manual;
    full.ignoreHosts = {"*.corp.example", "localhost"};
    full.httpUseAuthentication = true;
    full.httpUser = "me@corp";
    full.httpPassword = "p:w";
    full.httpsHost = "secure";
    full.httpsPort = 8443;
    full.socksHost = "socks";
    full.socksPort = 1080;
    EXPECT_EQ(plan(full), custom("socks://socks:1080", {{"http", "http://me%40corp:p%3Aw@proxy:3128"}, {"https", "http://secure:8443"}},
                                 {"*.corp.example", "localhost", "127.0.0.0/8", "::1"}));

    GnomeProxySettings same = manual;
    same.useSameProxy = true;
    EXPECT_EQ(plan(same).defaultProxy, "http://proxy:3128");

    for (const char* mode : {"none", "auto"}) {
        GnomeProxySettings other = manual;
        other.mode = mode;
        EXPECT_EQ(plan(other).mode, Mode::system) << mode;
    }
    GnomeProxySettings automatic = manual;
    automatic.mode = "auto";
    EXPECT_FALSE(plan(automatic).note.empty());
}

}  // namespace
