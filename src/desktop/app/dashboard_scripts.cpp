// The scripts the program injects into the main window's pages (dragging the frameless window,
// external links) and the preferences it hands to the dashboard.
#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/embed.h"
#include "embed/dragOverlayScript.h"
#include "embed/externalLinksScript.h"

namespace desktop {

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
    if (window != nullptr) {
        static const std::string script(base::embeddedText(dragOverlayScript()));
        window->runScript(script);
    }
}

void App::installDragOverlayAtStart(const std::string& dashboard) {
    if (window == nullptr) {
        return;
    }
    static const std::string script(base::embeddedText(dragOverlayScript()));
    // At the start of a document there is no body yet, which the script needs: it runs as soon
    // as the parser has made one, before anything of the page is drawn.
    window->addDocumentScript("(function(){var install=function(){\n" + script +
                                  "\n};if(document.body){install();return;}"
                                  "var seen=new MutationObserver(function(){if(document.body){seen.disconnect();install();}});"
                                  "seen.observe(document,{childList:true,subtree:true});})();",
                              dashboard);
}

void App::installExternalLinks() {
    if (window != nullptr) {
        static const std::string script(base::embeddedText(externalLinksScript()));
        window->runScript(script);
    }
}

void App::applyDashboardPrefs(const Settings& settings) {
    if (window == nullptr) {
        return;
    }
    // A JSON string is a valid script string literal, whatever the locale holds.
    const std::string locale = nlohmann::json(settings.Locale).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    window->runScript(
        fmt::sprintf("(function(){try{localStorage.setItem('sivra:ui-locale',%s);}catch(e){}})();", locale));
}

}  // namespace desktop
