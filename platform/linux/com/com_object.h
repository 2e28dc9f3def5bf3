// Base of the runtime's own COM objects: an atomic reference count that starts
// at 1 for the creator, deletion at 0, and the live-object count that tests
// read through platform::diagnostics::LiveComObjects().
#pragma once

#include <platform/windows_api.h>

#include <atomic>

namespace platform::com {

std::atomic<long>& LiveObjectCounter();

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    ComObject() { LiveObjectCounter().fetch_add(1); }
    virtual ~ComObject() { LiveObjectCounter().fetch_sub(1); }

    // Stores `self` (already cast to the interface asked for) and counts the reference.
    template <class I>
    HRESULT Hand(I* self, void** object) {
        *object = self;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Gives the caller `riid` of a freshly made object and drops the creator's reference.
template <class T>
HRESULT HandOver(T* created, REFIID riid, void** object) {
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
}

}  // namespace platform::com
