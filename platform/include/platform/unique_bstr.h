// An owned BSTR, freed with SysFreeString; null means none.
#pragma once

#include <platform/unique_any.h>
#include <platform/windows_api.h>

namespace platform {

struct bstr_traits {
    using type = BSTR;
    static BSTR Invalid() noexcept { return nullptr; }
    static void Close(BSTR text) noexcept { SysFreeString(text); }
};

using unique_bstr = unique_any<bstr_traits>;

}  // namespace platform
