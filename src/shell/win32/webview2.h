// The WebView2 SDK's interfaces as mingw-w64 compiles them: the SDK header, then the uuid
// declarations generated from it at build time (mingw's compiler does not read MSVC's uuid
// attribute), and a COM handler made from a function, in place of WRL's Callback.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <utility>

#include "webview2_uuids.h"

namespace shell::win32 {

// Holds one reference to a COM object.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopted) : p_(adopted) {}
    Com(const Com& other) : p_(other.p_) { if (p_) p_->AddRef(); }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept { std::swap(p_, other.p_); return *this; }
    ~Com() { if (p_) p_->Release(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() { *this = Com(); return &p_; }
    // Takes a new reference of the caller's pointer.
    static Com share(T* p) { if (p) p->AddRef(); return Com(p); }
    template <class U>
    Com<U> as() const {
        Com<U> out;
        if (p_) (void)p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

template <class I, class M = decltype(&I::Invoke)>
class Handler;

// An event or completion handler of interface I whose Invoke calls a function.
template <class I, class C, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I {
public:
    explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, __uuidof(I)) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

private:
    std::function<HRESULT(A...)> fn_;
    std::atomic<ULONG> refs_{1};
};

template <class I, class F>
Com<I> handler(F fn) {
    return Com<I>(new Handler<I>(std::move(fn)));
}

}  // namespace shell::win32
