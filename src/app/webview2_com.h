#pragma once
// What the WebView2 window host needs of COM and Win32 beyond the runtime's own
// interfaces: callback objects for its handler interfaces, references released in
// one place, newer interfaces asked for where a runtime may lack them, and waiting
// for an asynchronous creation while this thread's messages keep flowing. Windows
// build with the WebView2 SDK only.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"

namespace tervan::app::com {

// What a step that never completed reports.
inline const HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// The failure of the last Win32 call, as an HRESULT; `otherwise` when it set none.
HRESULT lastError(HRESULT otherwise = E_FAIL);
// The failure of a file operation, as an HRESULT: the system's code behind it, else
// `otherwise`.
HRESULT failureOf(const Error& err, HRESULT otherwise = E_FAIL);

// A COM callback object for one WebView2 handler interface.
template <class I, class... A>
class callback final : public I {
 public:
  callback(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  const IID& iid_;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Owns one reference to a COM object made for a call, released after it.
template <class I, class... A, class F>
auto make(const IID& iid, F fn) {
  using owned = std::unique_ptr<I, void (*)(I*)>;
  return owned(new callback<I, A...>(iid, std::function<HRESULT(A...)>(std::move(fn))), [](I* p) { p->Release(); });
}

// An event handler of the web view: sender and arguments.
template <class I, class Args, class F>
auto handler(const IID& iid, F fn) {
  return make<I, ICoreWebView2*, Args*>(iid, std::move(fn));
}

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Calls fn with the object's newer interface I when the runtime has it; an older
// runtime simply lacks what it offers.
template <class I, class T, class F>
void withInterface(T* obj, const IID& iid, F fn) {
  I* i = nullptr;
  if (obj && SUCCEEDED(obj->QueryInterface(iid, reinterpret_cast<void**>(&i))) && i) {
    fn(i);
    i->Release();
  }
}

// A text the runtime allocated, freed with it.
std::wstring taken(LPWSTR s);

// Pumps this thread's messages until done is set (S_OK), the loop is asked to quit
// (E_ABORT) or the deadline passes (kTimedOut).
HRESULT pumpUntil(const bool& done, std::chrono::steady_clock::time_point deadline);

// Starts an asynchronous creation and pumps messages until its handler reports. The
// object made, with a reference for the caller, or none with the failure in hr (the
// runtime's, or kTimedOut after `limit`). A completion that comes after we stopped
// waiting only drops what it was given.
template <class Handler, class T, class Start>
T* created(const IID& iid, Start start, std::chrono::milliseconds limit, HRESULT& hr) {
  struct outcome {
    bool done = false;
    HRESULT hr = E_FAIL;
    T* obj = nullptr;
    ~outcome() { release(obj); }
  };
  // Not make_shared: see the window's alive_ (a static link of the release exe).
  std::shared_ptr<outcome> out(new outcome);
  auto handler = make<Handler, HRESULT, T*>(iid, [out](HRESULT hr, T* obj) {
    out->done = true;
    out->hr = hr;
    if (SUCCEEDED(hr) && obj && !out->obj) {
      obj->AddRef();
      out->obj = obj;
    }
    return S_OK;
  });
  if (FAILED(hr = start(handler.get()))) return nullptr;
  hr = pumpUntil(out->done, std::chrono::steady_clock::now() + limit);
  if (out->done) hr = FAILED(out->hr) ? out->hr : out->obj ? S_OK : E_POINTER;
  return SUCCEEDED(hr) ? std::exchange(out->obj, nullptr) : nullptr;
}

}  // namespace tervan::app::com
