#include "linux/proxy_settings.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/env.h"
#include "base/strings.h"

namespace shell {

namespace {

std::vector<std::string> withLoopback(std::vector<std::string> hosts) {
    for (const std::string& host : kLoopbackHosts) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    return hosts;
}

// A variable's value, the lower-case name first (the usual one), then the upper-case one.
std::string proxyVariable(const EnvironmentLookup& environment, const std::string& lower) {
    if (auto value = environment(lower); value && !base::trimSpace(*value).empty()) return std::string(base::trimSpace(*value));
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (auto value = environment(upper); value && !base::trimSpace(*value).empty()) return std::string(base::trimSpace(*value));
    return {};
}

// "proxy:3128" as tools read it: an HTTP proxy.
std::string proxyURI(const std::string& value) {
    if (value.empty() || value.find("://") != std::string::npos) return value;
    return "http://" + value;
}

// no_proxy's entries: separated by commas (and blanks).
std::vector<std::string> noProxyHosts(const std::string& value) {
    std::vector<std::string> hosts;
    std::string entry;
    for (const char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!entry.empty()) hosts.push_back(entry);
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    return hosts;
}

ProxyPlan fromEnvironment(const EnvironmentLookup& environment) {
    const std::string http = proxyURI(proxyVariable(environment, "http_proxy"));
    const std::string https = proxyURI(proxyVariable(environment, "https_proxy"));
    const std::string all = proxyURI(proxyVariable(environment, "all_proxy"));
    ProxyPlan plan;
    if (http.empty() && https.empty() && all.empty()) return plan;  // no proxy named: as the system has it
    plan.mode = ProxyPlan::Mode::custom;
    const std::vector<std::string> bypass = noProxyHosts(proxyVariable(environment, "no_proxy"));
    plan.ignoreHosts = withLoopback(bypass);
    if (std::find(bypass.begin(), bypass.end(), "*") != bypass.end()) return plan;  // nothing through a proxy
    plan.defaultProxy = all;
    if (!http.empty()) plan.schemeProxies.emplace_back("http", http);
    // Without a proxy of its own (nor all_proxy), HTTPS takes the HTTP one, as the system's
    // resolver (libproxy) does.
    if (!https.empty()) {
        plan.schemeProxies.emplace_back("https", https);
    } else if (all.empty() && !http.empty()) {
        plan.schemeProxies.emplace_back("https", http);
    }
    return plan;
}

std::string uriEscaped(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

// GNOME's manual proxy as its resolver in glib-networking builds it.
ProxyPlan fromGnome(const GnomeProxySettings& gnome) {
    ProxyPlan plan;
    if (gnome.mode == "auto") {
        plan.note = "the desktop's automatic proxy configuration decides for loopback addresses too";
        return plan;
    }
    if (gnome.mode != "manual") return plan;  // none: direct
    plan.mode = ProxyPlan::Mode::custom;
    plan.ignoreHosts = withLoopback(gnome.ignoreHosts);
    std::string http;
    if (!gnome.httpHost.empty()) {
        const std::string user = gnome.httpUseAuthentication
                                     ? uriEscaped(gnome.httpUser) + ":" + uriEscaped(gnome.httpPassword) + "@"
                                     : std::string();
        http = fmt::format("http://{}{}:{}", user, gnome.httpHost, gnome.httpPort);
        plan.schemeProxies.emplace_back("http", http);
    }
    if (!gnome.httpsHost.empty()) {
        plan.schemeProxies.emplace_back("https", fmt::format("http://{}:{}", gnome.httpsHost, gnome.httpsPort));
    } else if (!http.empty()) {
        plan.schemeProxies.emplace_back("https", http);
    }
    if (!gnome.socksHost.empty()) {
        plan.defaultProxy = fmt::format("socks://{}:{}", gnome.socksHost, gnome.socksPort);
    } else if (gnome.useSameProxy) {
        plan.defaultProxy = http;
    }
    return plan;
}

}  // namespace

ProxyPlan loopbackDirectProxy(const std::optional<GnomeProxySettings>& gnome, const EnvironmentLookup& environment) {
    return gnome ? fromGnome(*gnome) : fromEnvironment(environment);
}

std::optional<GnomeProxySettings> gnomeProxySettingsInForce() {
    // The rule by which glib-networking picks GNOME's resolver.
    if (base::env::get("XDG_CURRENT_DESKTOP").find("GNOME") == std::string::npos) return std::nullopt;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source == nullptr ? nullptr : g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) return std::nullopt;
    g_settings_schema_unref(schema);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    auto text = [](GSettings* settings, const char* key) {
        gchar* value = g_settings_get_string(settings, key);
        std::string out = value != nullptr ? value : "";
        g_free(value);
        return out;
    };
    GnomeProxySettings out;
    out.mode = text(proxy, "mode");
    out.useSameProxy = g_settings_get_boolean(proxy, "use-same-proxy");
    gchar** ignore = g_settings_get_strv(proxy, "ignore-hosts");
    for (gchar** host = ignore; host != nullptr && *host != nullptr; ++host) out.ignoreHosts.emplace_back(*host);
    g_strfreev(ignore);
    GSettings* http = g_settings_get_child(proxy, "http");
    out.httpHost = text(http, "host");
    out.httpPort = g_settings_get_int(http, "port");
    out.httpUseAuthentication = g_settings_get_boolean(http, "use-authentication");
    out.httpUser = text(http, "authentication-user");
    out.httpPassword = text(http, "authentication-password");
    GSettings* https = g_settings_get_child(proxy, "https");
    out.httpsHost = text(https, "host");
    out.httpsPort = g_settings_get_int(https, "port");
    GSettings* socks = g_settings_get_child(proxy, "socks");
    out.socksHost = text(socks, "host");
    out.socksPort = g_settings_get_int(socks, "port");
    for (GSettings* settings : {socks, https, http, proxy}) g_object_unref(settings);
    return out;
}

}  // namespace shell
