#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/windows/webview2_abi.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace murmelo::webview2 {

// Holds one reference to a COM object and releases it on every path.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller owns (an out parameter's, a new object's).
    static ComPtr adopt(T* object) {
        ComPtr owned;
        owned.m_object = object;
        return owned;
    }
    // Adds a reference of its own (an argument the callee only borrows).
    static ComPtr retain(T* object) {
        if (object) object->AddRef();
        return adopt(object);
    }
    ComPtr(const ComPtr& other) : m_object(other.m_object) {
        if (m_object) m_object->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (auto* object = std::exchange(m_object, nullptr)) object->Release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For an out parameter; whatever was held is released first.
    T** put() {
        reset();
        return &m_object;
    }

    template <typename U>
    ComPtr<U> query() const {
        ComPtr<U> other;
        if (m_object) m_object->QueryInterface(iid_of<U>, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* m_object = nullptr;
};

// A text the runtime allocated with CoTaskMemAlloc, freed on every path.
class CoTaskText {
public:
    CoTaskText() = default;
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(m_text); }
    LPWSTR* put() {
        CoTaskMemFree(m_text);
        m_text = nullptr;
        return &m_text;
    }
    const wchar_t* get() const { return m_text ? m_text : L""; }

private:
    LPWSTR m_text = nullptr;
};

template <typename Interface, typename Method>
class Handler;

// One of the runtime's one-method handler interfaces, calling a function of ours.
template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> function) : m_function(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_of<Interface>)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return m_function ? m_function(args...) : S_OK;
    }

private:
    std::atomic<ULONG> m_references{1};
    std::function<HRESULT(Args...)> m_function;
};

template <typename Interface, typename Function>
ComPtr<Interface> make_handler(Function&& function) {
    using Implementation = Handler<Interface, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new Implementation(std::forward<Function>(function)));
}

}  // namespace murmelo::webview2

#pragma GCC diagnostic pop
