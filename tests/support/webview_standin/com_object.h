// The stand-in's COM objects: reference counting and QueryInterface over the generated
// Unimplemented<I>, whose methods all return E_NOTIMPL until an object writes its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "unimplemented.h"

namespace standin {

using shell::win32::Com;

// An object implementing I and, since I extends them, the interfaces in `Bases`.
template <class I, class... Bases>
class Object : public Unimplemented<I> {
public:
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(I)) || (IsEqualIID(riid, __uuidof(Bases)) || ...)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// A new object of type T, holding the one reference.
template <class T, class... A>
Com<T> make(A&&... args) {
    return Com<T>(new T(std::forward<A>(args)...));
}

// A copy the caller frees with CoTaskMemFree, as the runtime hands out strings.
inline HRESULT taskString(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

}  // namespace standin
