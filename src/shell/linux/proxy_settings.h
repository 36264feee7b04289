// The web views' proxy settings on Linux: the user's proxy for every address but loopback, which
// always goes direct (the dashboard and its server are on 127.0.0.1, and a proxy there would
// show its own page where the window trusts the dashboard, or fail the load).
//
// WebKit offers the system's proxy settings as they are, or settings of its own; there is no
// "the system's, plus these hosts to bypass". So the user's proxy is read where the system's
// resolver (glib-networking) reads it, and given to WebKit as custom settings with loopback
// added to the hosts that bypass it: GNOME's settings (org.gnome.system.proxy) on a desktop that
// names GNOME in XDG_CURRENT_DESKTOP, else the environment (http_proxy, https_proxy, ftp_proxy,
// all_proxy and no_proxy, lower case first, then upper case). Where that cannot be written as
// custom settings (GNOME's automatic mode: a PAC script decides), the system's settings stay.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// The hosts that never go through a proxy, in GLib's ignore-host forms.
inline const std::vector<std::string> kLoopbackHosts{"localhost", "127.0.0.0/8", "::1"};

// org.gnome.system.proxy and its children, as far as a manual proxy needs them.
struct GnomeProxySettings {
    std::string mode;  // "none", "manual" or "auto"
    std::vector<std::string> ignoreHosts;
    bool useSameProxy = false;
    std::string httpHost;
    int httpPort = 0;
    bool httpUseAuthentication = false;
    std::string httpUser;
    std::string httpPassword;
    std::string httpsHost;
    int httpsPort = 0;
    std::string socksHost;
    int socksPort = 0;
};

// What the web views are given.
struct ProxyPlan {
    enum class Mode { system, custom };
    Mode mode = Mode::system;
    std::string defaultProxy;  // custom: for schemes without their own; empty: direct
    std::vector<std::pair<std::string, std::string>> schemeProxies;  // custom: scheme, proxy URI
    std::vector<std::string> ignoreHosts;                            // custom: loopback included
    std::string note;  // system: why the system's settings stay (empty when nothing bypasses them)

    bool operator==(const ProxyPlan&) const = default;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The plan from GNOME's settings when they are in force (`gnome`), else from the environment.
ProxyPlan loopbackDirectProxy(const std::optional<GnomeProxySettings>& gnome, const EnvironmentLookup& environment);

// GNOME's proxy settings when the system's resolver would read them: the desktop names GNOME in
// XDG_CURRENT_DESKTOP and the schema is installed.
std::optional<GnomeProxySettings> gnomeProxySettingsInForce();

}  // namespace shell
