// The scripts the program injects into the main window's pages (dragging the frameless window,
// external links) and the preferences it hands to the dashboard.
#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/embed.h"
#include "embed/dragOverlayScript.h"
#include "embed/externalLinksScript.h"

namespace desktop {

namespace {

// `script`, run as soon as `condition` holds in a document that is still being made: at once, or
// at the parser's first change after it holds (mutation observers run before the page's own
// scripts do).
std::string onceThere(const std::string& condition, const std::string& script) {
    return "(function(){var install=function(){\n" + script + "\n};if(" + condition + "){install();return;}"
           "var seen=new MutationObserver(function(){if(" + condition + "){seen.disconnect();install();}});"
           "seen.observe(document,{childList:true,subtree:true});})();";
}

}  // namespace

// Pages come and go (navigations, reloads), and a page may not be ready for the first runs, so
// each scheduling injects again and again for ten seconds; the scripts install once per page.
void App::scheduleDragOverlay() {
    tasks_.go([this] {
        for (int pass = 0; pass < kDragOverlayInjections; ++pass) {
            timing_.clock->sleep(kDragOverlayPause);
            installDragOverlay();  // each does nothing without a main window
            installExternalLinks();
        }
    });
}

void App::installDragOverlay() {
    if (window_ != nullptr) {
        static const std::string script(base::embeddedText(dragOverlayScript()));
        window_->runScript(script);
    }
}

// Both scripts are in every document of the dashboard's origin from its start, so that the strip
// and the links work from the first frame, whenever the page comes and however it got there.
void App::installScriptsAtStart(const std::string& dashboard) {
    if (window_ == nullptr) {
        return;
    }
    static const std::string dragOverlay(base::embeddedText(dragOverlayScript()));
    static const std::string externalLinks(base::embeddedText(externalLinksScript()));
    // At the start of a document there is no body yet, which the drag overlay needs, and the
    // bridge, which both need, may be installed after them: each runs as soon as the parser has
    // made what it needs, before any script of the page itself.
    window_->addDocumentScript(onceThere("document.body&&window.sivraBridge", dragOverlay), dashboard);
    window_->addDocumentScript(onceThere("window.sivraBridge", externalLinks), dashboard);
}

void App::installExternalLinks() {
    if (window_ != nullptr) {
        static const std::string script(base::embeddedText(externalLinksScript()));
        window_->runScript(script);
    }
}

// The storage is the dashboard's origin's: written in any other page (the start page, while the
// dashboard is still on its way) it would reach nothing the dashboard reads. The window holds the
// script for the dashboard's document while its navigation is under way.
void App::applyDashboardPrefs(const Settings& settings) {
    std::string dashboard;
    {
        std::lock_guard lock(bootMu_);
        dashboard = boot_.dashboard;
    }
    if (window_ == nullptr || dashboard.empty()) {
        return;
    }
    // A JSON string is a valid script string literal, whatever the locale holds.
    const std::string locale = nlohmann::json(settings.Locale).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    window_->runScriptIn(
        fmt::sprintf("(function(){try{localStorage.setItem('sivra:ui-locale',%s);}catch(e){}})();", locale), dashboard);
}

}  // namespace desktop
