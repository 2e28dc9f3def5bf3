// InitLibrary and ExitLibrary: counted like CoInitialize, so that every
// successful InitLibrary needs one ExitLibrary and a stray ExitLibrary fails.
// Neither traces: a host decides what to say about a refusal.
#include "os/host_os.h"

#include <rix/nodes.h>
#include <rix/result_codes.h>

#include <platform/text.h>

#include <mutex>

namespace {

struct LibraryUse {
    std::mutex mutex;
    unsigned count = 0;
};

LibraryUse& Use() {
    static LibraryUse* use = new LibraryUse;  // never destroyed; see the trace route
    return *use;
}

}  // namespace

HRESULT CRixNode::InitLibrary(LPCWSTR path) {
    if (path == nullptr) {
        return E_POINTER;
    }
    if (path[0] == 0) {
        return RIX_E_INVALID_PATH;
    }
    if (!rix::os::IsFolder(platform::Utf8FromWide(path))) {
        return RIX_E_INVALID_PATH;
    }
    LibraryUse& use = Use();
    std::lock_guard<std::mutex> lock(use.mutex);
    return use.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CRixNode::ExitLibrary() {
    LibraryUse& use = Use();
    std::lock_guard<std::mutex> lock(use.mutex);
    if (use.count == 0) {
        return RIX_E_NOT_INITIALIZED;
    }
    --use.count;
    return S_OK;
}
