#include <gtest/gtest.h>

#include <string>

#include "core/prompts.h"

namespace {

using shell::MenuAction;
using shell::MenuPlace;
using shell::PageTrust;
using shell::Prompt;
using shell::PromptRequest;

const PageTrust kTrust{"sivra://app", "http://127.0.0.1:8088/", true};

TEST(Prompts, OnlyATrustedTopDocumentRaisesThem) {
    const std::string dashboard = "http://127.0.0.1:8088/?x=1";
    const std::string asset = "sivra://app/?settings=1";
    const struct {
        const char* why;
        std::string top;
        std::string from;
        bool foreignFrame;
        bool allowed;
    } cases[] = {
        {"the dashboard, nothing else in it", dashboard, "", false, true},
        {"the asset page", asset, "", false, true},
        {"the dashboard holding a frame of another origin", dashboard, "", true, false},
        {"the asset page holding a frame of another origin", asset, "", true, false},
        {"a page of another origin on top", "http://localhost:8088/", "", false, false},
        {"another port of the dashboard's host", "http://127.0.0.1:8089/", "", false, false},
        {"no page yet", "", "", false, false},
        {"about:blank on top", "about:blank", "", false, false},
        {"named: the dashboard's own server", dashboard, "http://127.0.0.1:8088/private", false, true},
        {"named: the dashboard's server, a foreign frame beside", dashboard, "http://127.0.0.1:8088/", true, true},
        {"named: a frame's server", dashboard, "http://localhost:8088/", false, false},
        {"named: the asset origin inside the dashboard", dashboard, "sivra://app/", false, false},
        {"named: the dashboard origin inside the asset page", asset, "http://127.0.0.1:8088/", false, false},
        {"named: a data: frame", dashboard, "data:text/html,x", false, false},
        {"named: the dashboard, on another page on top", "http://localhost:8088/", "http://127.0.0.1:8088/", false, false},
    };
    for (const auto& c : cases) {
        for (Prompt kind : {Prompt::signIn, Prompt::scriptDialog, Prompt::print, Prompt::fullScreen}) {
            EXPECT_EQ(shell::promptAllowed(PromptRequest{kind, c.top, c.from, c.foreignFrame}, kTrust), c.allowed)
                << c.why << ": " << shell::promptName(kind);
        }
    }
    // A window with no dashboard trusts only the asset origin.
    const PageTrust assetOnly{"sivra://app", "", false};
    EXPECT_FALSE(shell::promptAllowed(PromptRequest{Prompt::scriptDialog, dashboard, "", false}, assetOnly));
    EXPECT_TRUE(shell::promptAllowed(PromptRequest{Prompt::scriptDialog, asset, "", false}, assetOnly));
}

TEST(Prompts, AFrameOfAnotherOriginIsForeign) {
    const struct {
        const char* url;
        bool foreign;
    } cases[] = {
        {"http://127.0.0.1:8088/frame", false},
        {"sivra://app/probe.html", false},
        {"http://localhost:8088/frame", true},
        {"https://127.0.0.1:8088/", true},
        {"about:blank", true},
        {"data:text/html,x", true},
        {"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::foreignFrame(c.url, kTrust), c.foreign) << c.url;
    }
}

TEST(Prompts, TheContextMenuKeepsEditingOnly) {
    const MenuPlace page{false, false};
    const MenuPlace selected{false, true};
    const MenuPlace field{true, false};
    const MenuPlace fieldSelected{true, true};
    const struct {
        MenuAction action;
        MenuPlace place;
        bool kept;
    } cases[] = {
        {MenuAction::copy, page, false},         {MenuAction::copy, selected, true},
        {MenuAction::copy, field, true},         {MenuAction::copy, fieldSelected, true},
        {MenuAction::cut, page, false},          {MenuAction::cut, selected, false},
        {MenuAction::cut, field, true},          {MenuAction::paste, selected, false},
        {MenuAction::paste, field, true},        {MenuAction::selectAll, page, false},
        {MenuAction::selectAll, fieldSelected, true},
        {MenuAction::other, page, false},        {MenuAction::other, fieldSelected, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::menuActionKept(c.action, c.place), c.kept)
            << static_cast<int>(c.action) << " editable " << c.place.editable << " selection " << c.place.selection;
    }
}

TEST(Prompts, ThePrintGuardNamesTheTrustedOrigins) {
    EXPECT_EQ(shell::printGuardScript(kTrust),
              "if(window.top!==window||[\"sivra://app\",\"http://127.0.0.1:8088\"].indexOf(location.origin)<0){"
              "Object.defineProperty(window,\"print\",{value:function(){},writable:false,configurable:false});}\n");
    // A made-up address cannot break out of the script's text.
    const std::string guard = shell::printGuardScript(PageTrust{"sivra://app", "http://a\"b/", true});
    EXPECT_EQ(guard.find("a\"b"), std::string::npos) << guard;
}

}  // namespace
