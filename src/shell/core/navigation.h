// Where a window's top-level page may go. A window shows the shell's own pages and, in the main
// window, the dashboard the program opened: nothing a page or its frames ask for may take it
// anywhere else, since a frameless window has no address bar to tell the user where they are.
#pragma once

#include <string>
#include <string_view>

#include "core/trust.h"

namespace shell {

enum class Navigation {
    allow,        // the top frame goes there
    openOutside,  // refused here; the user's click goes to the system's browser instead
    refuse,       // refused
};

struct NavigationRequest {
    std::string url;           // where the top frame is asked to go (a redirect's target too)
    std::string from;          // the address of the document committed now; empty before the first
    bool byProgram = false;    // the program's own choice (setURL, the first page), not a page's
    bool userGesture = false;  // the user's click or key started it
};

// The program's own navigations go where it says. A page may move the window within the asset
// origin only from a page of the asset origin (a dashboard cannot send the window back to the
// start page), and within the window's dashboard origin from either. A user's move to another
// http or https address opens it outside; everything else (another origin without a gesture,
// about:, data:, file:, blob: and other schemes) is refused.
Navigation judgeNavigation(const NavigationRequest& request, const PageTrust& trust);

// Whether the top frame's navigation to `url` is the program's own load (NavigationRequest's
// byProgram): the one to the address it asked for last (`requested`; empty when none is on its
// way), spelled as asked, or with the "/" an engine adds to a bare origin. A redirect never is,
// wherever it leads: it goes by the rules above.
bool programsOwnNavigation(std::string_view requested, std::string_view url, bool redirected);

// Whether a frame of the page at `topPage` may show `url`: anything but a page of the asset
// origin inside a page of another origin (which could frame the settings page under its own).
bool frameMayShow(const std::string& url, const std::string& topPage, const PageTrust& trust);

}  // namespace shell
