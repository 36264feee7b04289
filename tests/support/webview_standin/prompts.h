// What a page raises outside its own drawing, as the runtime tells the host: a script dialog
// (the host may answer later, through a deferral), a sign-in, a context menu whose entries the
// host may remove or that it may take over.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "com_object.h"

namespace standin {

// The host's answer to a script dialog, given when the event returns or its deferral completes.
struct DialogAnswer {
    // A dialog that no handler accepts therefore counts as dismissed.
    bool accepted = false;
    std::wstring text;
};

// Lets the host answer a script dialog after its event has returned. It knows nothing of the
// dialog itself: Complete() just runs the function it was given.
class Deferral final : public Object<ICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    // Empty once it has run. It holds a reference to the dialog's arguments, while they hold none
    // to the deferral, so there is no cycle.
    std::function<void()> done_;
};

// One script dialog, from its opening to its answer. The web view raises the event with it and
// must then call handlersDone(); handlers fill in the answer through Accept() and
// put_ResultText(), in either order.
class ScriptDialogArgs final : public Object<ICoreWebView2ScriptDialogOpeningEventArgs> {
public:
    ScriptDialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message, std::wstring initial,
                     std::function<void(const DialogAnswer&)> answered)
        : uri_(std::move(uri)), kind_(kind), message_(std::move(message)), initial_(std::move(initial)),
          answered_(std::move(answered)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override { return taskString(message_, message); }
    HRESULT STDMETHODCALLTYPE Accept() override;
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return taskString(initial_, text); }
    // Gives what the host has set so far, not the prompt's initial text: it is empty until
    // put_ResultText() is called.
    HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override { return taskString(answer_.text, text); }
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    // After the handlers: the answer now, unless a handler took a deferral.
    void handlersDone();

private:
    // Passes the answer on as it stands at that moment; anything the host sets afterwards is not
    // reported.
    void answer();
    std::wstring uri_;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
    std::wstring message_;
    std::wstring initial_;
    // May run long after the call that raised the event has returned, so it must own or share what
    // it uses and hold no reference to that caller's locals.
    std::function<void(const DialogAnswer&)> answered_;
    DialogAnswer answer_;
    // Stays true once a deferral was taken, even if it completed inside the handler;
    // handlersDone() then has nothing to do, as Complete() has answered already.
    bool deferred_ = false;
    // Keeps the answer to one report, however many deferrals were taken.
    bool answered_once_ = false;
};

// A server's demand for a sign-in. The one decision kept is the cancel flag, which the web view
// reads through cancelled() after the event.
class SignInArgs final : public Object<ICoreWebView2BasicAuthenticationRequestedEventArgs> {
public:
    SignInArgs(std::wstring uri, std::wstring challenge) : uri_(std::move(uri)), challenge_(std::move(challenge)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Challenge(LPWSTR* challenge) override { return taskString(challenge_, challenge); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    bool cancelled() const { return cancelled_; }

private:
    std::wstring uri_;
    std::wstring challenge_;
    bool cancelled_ = false;
};

class MenuItem final : public Object<ICoreWebView2ContextMenuItem> {
public:
    explicit MenuItem(std::wstring name) : name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return taskString(name_, name); }
    // The label is the name itself, so a test sees the same text through either call.
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* label) override { return taskString(name_, label); }
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
};

// The entries of one context menu, as a list the host changes in place. What is left in it after
// the event is what names() returns.
class MenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
public:
    explicit MenuItems(const std::vector<std::wstring>& names);
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override;
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override;
    std::vector<std::wstring> names() const;

private:
    // In menu order. An entry the host got from GetValueAtIndex() has its own reference and
    // outlives its removal from here.
    std::vector<Com<MenuItem>> items_;
};

// What lies under the pointer when the menu is asked for; fixed for the life of the event.
class MenuTarget final : public Object<ICoreWebView2ContextMenuTarget> {
public:
    MenuTarget(bool editable, bool selection) : editable_(editable), selection_(selection) {}
    HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* editable) override;
    HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* selection) override;

private:
    bool editable_;
    bool selection_;
};

// Ties the entries, the place clicked and the host's decision together for one event. After the
// handlers have run, shown() turns them into the menu that would appear.
class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    ContextMenuArgs(const std::vector<std::wstring>& names, bool editable, bool selection)
        : items_(make<MenuItems>(names)), target_(make<MenuTarget>(editable, selection)) {}
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override;
    HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    // The menu the runtime shows: none when a handler took it over.
    std::optional<std::vector<std::wstring>> shown() const;

private:
    // The very collection that get_MenuItems() gives out, so removals by a handler show up in
    // shown() without being copied back.
    Com<MenuItems> items_;
    Com<MenuTarget> target_;
    // Outweighs the entries: when it is set, shown() gives no menu, whatever was removed or left.
    bool handled_ = false;
};

// A key pressed while the page has the keyboard, as the runtime hands the host an accelerator key.
class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    // Takes the key alone. Ctrl is not part of the arguments; a handler reads it from the thread's
    // key state, which WebView::pressKey() sets for the time of the event.
    explicit KeyArgs(UINT key) : key_(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override;
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) override;
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    bool handled() const { return handled_; }

private:
    UINT key_;
    // While false, the key goes on to the page.
    bool handled_ = false;
};

}  // namespace standin
