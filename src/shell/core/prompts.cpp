/*
 * Judges prompts and menu entries and builds the two page scripts, keeping no state: the caller
 * passes the trust and what it knows of the page. promptAllowed and foreignFrame both rest on
 * pageMayReceiveEvents, so a frame counts as foreign exactly when its address would not do for the
 * top document.
 */
#include "core/prompts.h"

#include <nlohmann/json.hpp>

#include "core/pages.h"

namespace shell {

bool promptAllowed(const PromptRequest& request, const PageTrust& trust) {
    if (!pageMayReceiveEvents(request.topPage, trust)) {
        return false;
    }
    // A named asker settles it alone: foreignFrame is not looked at, and a sign-in for another
    // server is refused even on a page without frames.
    if (!request.from.empty()) {
        return sameOrigin(request.from, request.topPage);
    }
    return !request.foreignFrame;
}

const char* promptName(Prompt kind) {
    switch (kind) {
        case Prompt::signIn: return "a sign-in";
        case Prompt::scriptDialog: return "a script dialog";
        case Prompt::print: return "printing";
        case Prompt::fullScreen: return "full screen";
    }
    return "a prompt";
}

bool foreignFrame(std::string_view url, const PageTrust& trust) { return !pageMayReceiveEvents(url, trust); }

bool menuActionKept(MenuAction action, MenuPlace place) {
    switch (action) {
        case MenuAction::cut:
        case MenuAction::paste:
        case MenuAction::selectAll: return place.editable;
        case MenuAction::copy: return place.editable || place.selection;
        case MenuAction::other: return false;
    }
    return false;
}

std::string printGuardScript(const PageTrust& trust) {
    nlohmann::json origins = nlohmann::json::array();
    for (const std::string& url : {trust.assetOrigin, trust.dashboardURL}) {
        if (std::string origin = originText(url); !origin.empty()) {
            origins.push_back(origin);
        }
    }
    // With the default handler dump throws on invalid UTF-8; replace puts a substitute character
    // there.
    const auto replace = nlohmann::json::error_handler_t::replace;
    // Own property of the document's window, set before any of its scripts: a frame's script
    // finds no print of its own to call.
    return "if(window.top!==window||" + origins.dump(-1, ' ', false, replace) +
           ".indexOf(location.origin)<0){Object.defineProperty(window,\"print\",{value:function(){},writable:false,"
           "configurable:false});}\n";
}

// The listener removes itself first, so it acts on one change only and not on the one its own exit
// causes.
std::string leaveFullScreenScript() {
    // Leaving the top document's full screen leaves its frames' too.
    return "(()=>{const d=document;const out=()=>{d.removeEventListener('fullscreenchange',out);"
           "if(d.fullscreenElement){d.exitFullscreen().catch(()=>{});}};"
           "if(d.fullscreenElement){out();}else{d.addEventListener('fullscreenchange',out);}})();";
}

}  // namespace shell
