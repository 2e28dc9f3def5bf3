// VARIANT lifetime and conversion for the types of the slice: empty, null,
// integers, reals, booleans, error codes, BSTR texts and IUnknown references.
#include <platform/text.h>
#include <platform/windows_api.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

bool IsKnownType(VARTYPE type) {
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// A numeric value read out of a VARIANT, wide enough for every integer type.
struct Number {
    bool isReal = false;
    __int128 integer = 0;
    double real = 0;
};

HRESULT ParseNumber(BSTR text, Number& out) {
    std::string utf8 = platform::Utf8FromWide(platform::WideStringView(text, SysStringLen(text)));
    std::string_view s = utf8;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return DISP_E_TYPEMISMATCH;
    }
    const char* end = s.data() + s.size();
    long long whole = 0;
    auto [wholeEnd, wholeError] = std::from_chars(s.data(), end, whole);
    if (wholeError == std::errc() && wholeEnd == end) {
        out.integer = whole;
        return S_OK;
    }
    unsigned long long large = 0;
    auto [largeEnd, largeError] = std::from_chars(s.data(), end, large);
    if (largeError == std::errc() && largeEnd == end) {
        out.integer = large;
        return S_OK;
    }
    double real = 0;
    auto [realEnd, realError] = std::from_chars(s.data(), end, real);
    if (realEnd != end) {
        return DISP_E_TYPEMISMATCH;
    }
    if (realError == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    if (realError != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    out.isReal = true;
    out.real = real;
    return S_OK;
}

HRESULT ReadNumber(const VARIANT& v, Number& out) {
    switch (v.vt) {
    case VT_EMPTY: out.integer = 0; return S_OK;
    case VT_I1: out.integer = v.cVal; return S_OK;
    case VT_UI1: out.integer = v.bVal; return S_OK;
    case VT_I2: out.integer = v.iVal; return S_OK;
    case VT_UI2: out.integer = v.uiVal; return S_OK;
    case VT_I4: out.integer = v.lVal; return S_OK;
    case VT_UI4: out.integer = v.ulVal; return S_OK;
    case VT_INT: out.integer = v.intVal; return S_OK;
    case VT_UINT: out.integer = v.uintVal; return S_OK;
    case VT_I8: out.integer = v.llVal; return S_OK;
    case VT_UI8: out.integer = v.ullVal; return S_OK;
    case VT_BOOL: out.integer = v.boolVal != 0 ? -1 : 0; return S_OK;
    case VT_R4:
        out.isReal = true;
        out.real = v.fltVal;
        return S_OK;
    case VT_R8:
        out.isReal = true;
        out.real = v.dblVal;
        return S_OK;
    case VT_BSTR: return v.bstrVal == nullptr ? DISP_E_TYPEMISMATCH : ParseNumber(v.bstrVal, out);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Brings a number into [low, high]; reals round half to even, as OLE does.
HRESULT ToInteger(const Number& n, __int128 low, __int128 high, __int128& out) {
    if (n.isReal) {
        const double rounded = std::nearbyint(n.real);
        if (!std::isfinite(rounded) || rounded < static_cast<double>(low) ||
            rounded > static_cast<double>(high)) {
            return DISP_E_OVERFLOW;
        }
        out = static_cast<__int128>(rounded);
        if (out < low || out > high) {
            return DISP_E_OVERFLOW;  // high may round up as a double
        }
        return S_OK;
    }
    if (n.integer < low || n.integer > high) {
        return DISP_E_OVERFLOW;
    }
    out = n.integer;
    return S_OK;
}

template <class T>
HRESULT StoreInteger(const Number& n, T& field) {
    __int128 value = 0;
    const HRESULT hr = ToInteger(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
    if (SUCCEEDED(hr)) {
        field = static_cast<T>(value);
    }
    return hr;
}

BSTR BstrFromAscii(std::string_view text) {
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (result != nullptr) {
        for (size_t i = 0; i < text.size(); ++i) {
            result[i] = static_cast<OLECHAR>(text[i]);
        }
    }
    return result;
}

HRESULT ToText(const VARIANT& source, USHORT flags, VARIANT& out) {
    std::string text;
    switch (source.vt) {
    case VT_EMPTY: break;
    case VT_BSTR:
        out.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
        return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
    case VT_BOOL:
        if ((flags & VARIANT_ALPHABOOL) != 0) {
            text = source.boolVal != 0 ? "True" : "False";
        } else {
            text = source.boolVal != 0 ? "-1" : "0";
        }
        break;
    case VT_R4:
    case VT_R8: {
        const double real = source.vt == VT_R4 ? source.fltVal : source.dblVal;
        char buffer[64];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), real, std::chars_format::general,
                                          source.vt == VT_R4 ? 7 : 15);
        if (error != std::errc()) {
            return DISP_E_OVERFLOW;
        }
        text.assign(buffer, end);
        for (char& c : text) {
            if (c == 'e') {
                c = 'E';
            }
        }
        break;
    }
    default: {
        Number n;
        const HRESULT hr = ReadNumber(source, n);
        if (FAILED(hr)) {
            return hr;
        }
        const bool negative = n.integer < 0;
        unsigned __int128 magnitude =
            negative ? -static_cast<unsigned __int128>(n.integer) : static_cast<unsigned __int128>(n.integer);
        do {
            text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) {
            text.insert(text.begin(), '-');
        }
        break;
    }
    }
    out.bstrVal = BstrFromAscii(text);
    return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Fills `out` (already VT_EMPTY) with `source` converted to `type`.
HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE type, VARIANT& out) {
    if (source.vt == VT_NULL || type == VT_NULL || type == VT_EMPTY || type == VT_ERROR ||
        source.vt == VT_ERROR || source.vt == VT_UNKNOWN || type == VT_UNKNOWN) {
        // These convert only to themselves: no value, not even an empty one,
        // becomes an object reference.
        if (source.vt != type) {
            return DISP_E_TYPEMISMATCH;
        }
        out = source;
        if (type == VT_UNKNOWN && out.punkVal != nullptr) {
            out.punkVal->AddRef();
        }
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (type == VT_BSTR) {
        hr = ToText(source, flags, out);
    } else {
        Number n;
        hr = ReadNumber(source, n);
        if (FAILED(hr)) {
            return hr;
        }
        switch (type) {
        case VT_I1: hr = StoreInteger(n, out.cVal); break;
        case VT_UI1: hr = StoreInteger(n, out.bVal); break;
        case VT_I2: hr = StoreInteger(n, out.iVal); break;
        case VT_UI2: hr = StoreInteger(n, out.uiVal); break;
        case VT_I4: hr = StoreInteger(n, out.lVal); break;
        case VT_UI4: hr = StoreInteger(n, out.ulVal); break;
        case VT_INT: hr = StoreInteger(n, out.intVal); break;
        case VT_UINT: hr = StoreInteger(n, out.uintVal); break;
        case VT_I8: hr = StoreInteger(n, out.llVal); break;
        case VT_UI8: hr = StoreInteger(n, out.ullVal); break;
        case VT_BOOL:
            out.boolVal = (n.isReal ? n.real != 0 : n.integer != 0) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_R8: out.dblVal = n.isReal ? n.real : static_cast<double>(n.integer); break;
        case VT_R4: {
            const double real = n.isReal ? n.real : static_cast<double>(n.integer);
            if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) {
                return DISP_E_OVERFLOW;
            }
            out.fltVal = static_cast<float>(real);
            break;
        }
        default: return DISP_E_BADVARTYPE;
        }
    }
    if (SUCCEEDED(hr)) {
        out.vt = type;
    }
    return hr;
}

}  // namespace

extern "C" {

void VariantInit(VARIANTARG* variant) {
    if (variant == nullptr) {
        return;
    }
    std::memset(variant, 0, sizeof(*variant));
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant) {
    if (variant == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsKnownType(variant->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (variant->vt == VT_BSTR) {
        SysFreeString(variant->bstrVal);
    } else if (variant->vt == VT_UNKNOWN && variant->punkVal != nullptr) {
        variant->punkVal->Release();
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (destination == source) {
        return S_OK;
    }
    if (!IsKnownType(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) {
        return cleared;
    }
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if (source->vt == VT_UNKNOWN && source->punkVal != nullptr) {
        source->punkVal->AddRef();
    }
    *destination = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE type) {
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsKnownType(source->vt) || !IsKnownType(type)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(*source, flags, type, result);
    if (FAILED(hr)) {
        return hr;
    }
    // The source may be the destination: it is cleared only after it was read.
    VariantClear(destination);
    *destination = result;
    return S_OK;
}

}  // extern "C"
