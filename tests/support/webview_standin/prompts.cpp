/*
 * Implements the event arguments that the web view hands to the host's handlers, and reads the
 * host's decision back out of them. A handler sees the COM interface and sets flags or text on it;
 * when the event has been raised, the same object is asked what was decided. A script dialog
 * differs: its result travels through a callback, started by handlersDone() or by a completed
 * Deferral. Interface pointers given out here carry a reference that the caller must release.
 */
#include "prompts.h"

namespace standin {

namespace {

HRESULT putBool(bool value, BOOL* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = value ? TRUE : FALSE;
    return S_OK;
}

}  // namespace

HRESULT Deferral::Complete() {
    if (done_) {
        // Emptied before the call, so a second Complete() does nothing and the reference held by
        // the callback goes when it returns.
        std::exchange(done_, nullptr)();
    }
    return S_OK;
}

HRESULT ScriptDialogArgs::get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
    if (kind == nullptr) {
        return E_POINTER;
    }
    *kind = kind_;
    return S_OK;
}

HRESULT ScriptDialogArgs::Accept() {
    answer_.accepted = true;
    return S_OK;
}

HRESULT ScriptDialogArgs::put_ResultText(LPCWSTR text) {
    // The text is kept whether or not Accept() is called; null counts as empty.
    answer_.text = text != nullptr ? text : L"";
    return S_OK;
}

HRESULT ScriptDialogArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    if (deferral == nullptr) {
        return E_POINTER;
    }
    deferred_ = true;
    // The deferral's callback owns a reference to these arguments, which keeps them alive after
    // the event has returned. If the host never calls Complete(), no answer is reported.
    Com<ScriptDialogArgs> self = Com<ScriptDialogArgs>::share(this);
    Com<Deferral> made = make<Deferral>([self] { self->answer(); });
    made->AddRef();  // the caller's
    *deferral = made.get();
    return S_OK;
}

void ScriptDialogArgs::handlersDone() {
    if (!deferred_) {
        answer();
    }
}

void ScriptDialogArgs::answer() {
    // The flag goes up before the callback runs, so with two deferrals the first Complete()
    // reports the answer and the second finds the flag set.
    if (!std::exchange(answered_once_, true) && answered_) {
        answered_(answer_);
    }
}

HRESULT SignInArgs::get_Cancel(BOOL* cancel) { return putBool(cancelled_, cancel); }

HRESULT SignInArgs::put_Cancel(BOOL cancel) {
    cancelled_ = cancel != FALSE;
    return S_OK;
}

MenuItems::MenuItems(const std::vector<std::wstring>& names) {
    for (const auto& name : names) {
        items_.push_back(make<MenuItem>(name));
    }
}

HRESULT MenuItems::get_Count(UINT32* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
}

HRESULT MenuItems::GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) {
    if (item == nullptr) {
        return E_POINTER;
    }
    if (index >= items_.size()) {
        return E_INVALIDARG;
    }
    items_[index]->AddRef();
    *item = items_[index].get();
    return S_OK;
}

HRESULT MenuItems::RemoveValueAtIndex(UINT32 index) {
    if (index >= items_.size()) {
        return E_INVALIDARG;
    }
    // Later entries move down by one: after index 0 of a, b, c is removed, b is at 0. A host that
    // removes while walking upwards must not advance past a removal.
    items_.erase(items_.begin() + index);
    return S_OK;
}

std::vector<std::wstring> MenuItems::names() const {
    std::vector<std::wstring> out;
    for (const auto& item : items_) {
        out.push_back(item->name());
    }
    return out;
}

HRESULT MenuTarget::get_IsEditable(BOOL* editable) { return putBool(editable_, editable); }

HRESULT MenuTarget::get_HasSelection(BOOL* selection) { return putBool(selection_, selection); }

HRESULT ContextMenuArgs::get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) {
    if (items == nullptr) {
        return E_POINTER;
    }
    items_->AddRef();
    *items = items_.get();
    return S_OK;
}

HRESULT ContextMenuArgs::get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) {
    if (target == nullptr) {
        return E_POINTER;
    }
    target_->AddRef();
    *target = target_.get();
    return S_OK;
}

HRESULT ContextMenuArgs::put_Handled(BOOL handled) {
    handled_ = handled != FALSE;
    return S_OK;
}

HRESULT ContextMenuArgs::get_Handled(BOOL* handled) { return putBool(handled_, handled); }

std::optional<std::vector<std::wstring>> ContextMenuArgs::shown() const {
    // No value means that no menu appears; an empty list means a menu whose entries were all
    // removed.
    if (handled_) {
        return std::nullopt;
    }
    return items_->names();
}

HRESULT KeyArgs::get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) {
    if (kind == nullptr) return E_POINTER;
    *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
}

HRESULT KeyArgs::get_VirtualKey(UINT* key) {
    if (key == nullptr) return E_POINTER;
    *key = key_;
    return S_OK;
}

HRESULT KeyArgs::get_KeyEventLParam(INT* lParam) {
    if (lParam == nullptr) return E_POINTER;
    *lParam = 1;  // one press
    return S_OK;
}

// The scan code is 0 whatever the key, so a handler has to go by get_VirtualKey().
HRESULT KeyArgs::get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
    if (status == nullptr) return E_POINTER;
    *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE};
    return S_OK;
}

HRESULT KeyArgs::get_Handled(BOOL* handled) {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT KeyArgs::put_Handled(BOOL handled) {
    handled_ = handled != FALSE;
    return S_OK;
}

}  // namespace standin
