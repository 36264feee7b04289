// Platform-neutral rules about the pages of a window: where a window URL leads, which address is
// the window's dashboard, and which pages get the events.
#pragma once

#include <string>
#include <string_view>

#include "core/trust.h"

namespace shell {

// The address a window loads for `url`: an absolute URL (one with a scheme) as it is, anything
// else served by the asset handler below `assetOrigin` ("/?settings=1" gives
// "sivra://app/?settings=1", "page.html" gives "sivra://app/page.html").
std::string resolveWindowURL(std::string_view url, std::string_view assetOrigin);

// Whether the program pointing a window at `url` makes it the window's dashboard: an absolute
// http or https URL with a host.
bool isDashboardURL(std::string_view url);

// Custom events go to the pages that may use the bridge at all: the asset origin, and the
// window's dashboard origin. Pages of any other origin get nothing.
bool pageMayReceiveEvents(std::string_view pageURL, const PageTrust& trust);

// The bridge script (`bridge`, an expression statement) for the documents of a window: it installs
// itself only in a document of the asset origin or of the window's dashboard origin, so that a
// page of any other origin never gets the bridge, whatever address it came by.
std::string bridgeScriptFor(std::string_view bridge, const PageTrust& trust);

// The origin as a page's location.origin spells it ("http://127.0.0.1:8088", "sivra://app"):
// the port only when it is not the scheme's default. Empty when the URL has no origin.
std::string originText(std::string_view url);

// The script test that the document is of `origin` (as originText spells it), for a script that
// must run only there: location.origin==="<origin>".
std::string originTest(std::string_view origin);

}  // namespace shell
