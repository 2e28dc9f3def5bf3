#include "counted_unknown.h"

#include <platform/text.h>
#include <platform/unique_bstr.h>
#include <platform/unique_variant.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::unique_variant;
using platform::testing::CountedUnknown;

class VariantTest : public ::testing::Test {};

std::string Text(const VARIANT* v) {
    return platform::Utf8FromWide(platform::WideStringView(V_BSTR(v), SysStringLen(V_BSTR(v))));
}

void SetText(VARIANT* v, const char* utf8) {
    const auto wide = platform::WideFromUtf8(utf8);
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

TEST_F(VariantTest, ClearReleasesObjectAndFreesText) {
    CountedUnknown object;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = &object;
    object.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);

    SetText(&v, "text");
    EXPECT_EQ(VariantClear(&v), S_OK);  // the leak check sees the BSTR freed
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
}

TEST_F(VariantTest, ClearRefusesUnknownTypeAndLeavesIt) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(V_VT(&v), 0x0FFF);
}

TEST_F(VariantTest, CopyDuplicatesTextAndCountsObject) {
    CountedUnknown object;
    unique_variant source, copy;
    SetText(source.get(), "Name");
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    EXPECT_NE(V_BSTR(copy.get()), V_BSTR(source.get()));
    EXPECT_EQ(Text(copy.get()), "Name");

    // The length, not the first zero, ends a BSTR.
    const OLECHAR withZero[] = {WSTR('a'), 0, WSTR('b')};
    VariantClear(source.get());
    V_VT(source.get()) = VT_BSTR;
    V_BSTR(source.get()) = SysAllocStringLen(withZero, 3);
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    ASSERT_EQ(SysStringLen(V_BSTR(copy.get())), 3u);
    EXPECT_EQ(V_BSTR(copy.get())[2], WSTR('b'));
    unique_variant changed;
    ASSERT_EQ(VariantChangeType(changed.get(), source.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(SysStringLen(V_BSTR(changed.get())), 3u);

    VariantClear(source.get());
    V_VT(source.get()) = VT_UNKNOWN;
    V_UNKNOWN(source.get()) = &object;
    object.AddRef();
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);  // clears the old text first
    EXPECT_EQ(object.refs, 3u);
    VariantClear(copy.get());
    VariantClear(source.get());
    EXPECT_EQ(object.refs, 1u);
}

TEST_F(VariantTest, ChangeTypeToUnknown) {
    CountedUnknown object;
    unique_variant source, result;
    V_VT(source.get()) = VT_UNKNOWN;
    V_UNKNOWN(source.get()) = &object;
    object.AddRef();

    ASSERT_EQ(VariantChangeType(result.get(), source.get(), 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(V_VT(result.get()), VT_UNKNOWN);
    EXPECT_EQ(V_UNKNOWN(result.get()), &object);
    EXPECT_EQ(object.refs, 3u);
    VariantClear(result.get());
    EXPECT_EQ(object.refs, 2u);

    // Only an object reference is one: no value becomes an object, not even an
    // empty one (a null reference would be no coercion of anything).
    unique_variant empty, number, text;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = 7;
    SetText(text.get(), "x");
    for (VARIANT* value : {empty.get(), number.get(), text.get()}) {
        EXPECT_EQ(VariantChangeType(result.get(), value, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH) << V_VT(value);
        EXPECT_EQ(V_VT(result.get()), VT_EMPTY) << V_VT(value);
    }

    VariantClear(source.get());
    EXPECT_EQ(object.refs, 1u);
}

TEST_F(VariantTest, ChangeTypeInPlaceReplacesTheValue) {
    unique_variant v;
    V_VT(v.get()) = VT_I4;
    V_I4(v.get()) = -42;
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(v.get()), "-42");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I8), S_OK);  // the text is freed
    EXPECT_EQ(V_I8(v.get()), -42);
}

struct ToTextCase {
    const char* name;
    VARTYPE type;
    double value;  // interpreted per type
    USHORT flags;
    const char* expected;
};

TEST_F(VariantTest, ChangeTypeToText) {
    const ToTextCase cases[] = {
        {"int32", VT_I4, -2147483648.0, 0, "-2147483648"},
        {"uint32", VT_UI4, 4294967295.0, 0, "4294967295"},
        {"bool true", VT_BOOL, 1, 0, "-1"},
        {"bool false", VT_BOOL, 0, 0, "0"},
        {"bool alpha", VT_BOOL, 1, VARIANT_ALPHABOOL, "True"},
        {"real", VT_R8, 1.5, 0, "1.5"},
        {"real exponent", VT_R8, 1e20, 0, "1E+20"},
        {"empty", VT_EMPTY, 0, 0, ""},
    };
    for (const ToTextCase& c : cases) {
        unique_variant source, result;
        V_VT(source.get()) = c.type;
        switch (c.type) {
        case VT_I4: V_I4(source.get()) = static_cast<LONG>(c.value); break;
        case VT_UI4: V_UI4(source.get()) = static_cast<ULONG>(c.value); break;
        case VT_BOOL: V_BOOL(source.get()) = c.value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R8: source->dblVal = c.value; break;
        default: break;
        }
        ASSERT_EQ(VariantChangeType(result.get(), source.get(), c.flags, VT_BSTR), S_OK) << c.name;
        ASSERT_EQ(V_VT(result.get()), VT_BSTR) << c.name;
        EXPECT_EQ(Text(result.get()), c.expected) << c.name;
    }
}

struct FromTextCase {
    const char* text;
    VARTYPE type;
    HRESULT result;
    long long value;
};

TEST_F(VariantTest, ChangeTypeFromTextAndBetweenNumbers) {
    const FromTextCase cases[] = {
        {" 42 ", VT_I4, S_OK, 42},
        {"+7", VT_I2, S_OK, 7},
        {"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        {"256", VT_UI1, DISP_E_OVERFLOW, 0},
        {"99999999999", VT_I4, DISP_E_OVERFLOW, 0},
        {"2.5", VT_I4, S_OK, 2},  // halves round to even
        {"3.5", VT_I4, S_OK, 4},
        {"abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"12x", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"9223372036854775807", VT_I8, S_OK, 9223372036854775807LL},
    };
    for (const FromTextCase& c : cases) {
        unique_variant source, result;
        SetText(source.get(), c.text);
        EXPECT_EQ(VariantChangeType(result.get(), source.get(), 0, c.type), c.result) << '"' << c.text << '"';
        if (c.result != S_OK) {
            EXPECT_EQ(V_VT(result.get()), VT_EMPTY) << "a failed conversion leaves the destination";
            continue;
        }
        ASSERT_EQ(V_VT(result.get()), c.type);
        unique_variant wide;
        ASSERT_EQ(VariantChangeType(wide.get(), result.get(), 0, VT_I8), S_OK);
        EXPECT_EQ(V_I8(wide.get()), c.value) << '"' << c.text << '"';
    }
}

TEST_F(VariantTest, ChangeTypeRefusesNullAndUnknownTypes) {
    unique_variant null, result;
    V_VT(null.get()) = VT_NULL;
    EXPECT_EQ(VariantChangeType(result.get(), null.get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(result.get(), null.get(), 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(result.get(), null.get(), 0, 0x0FFF), DISP_E_BADVARTYPE);
}

TEST_F(VariantTest, ChangeTypeRefusesNullPointers) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows documents that null pointers may end the process (under Wine they do); "
                    "the Linux provider refuses them";
#endif
    unique_variant number, result;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = 7;
    EXPECT_EQ(VariantChangeType(nullptr, number.get(), 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(result.get(), nullptr, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(V_VT(result.get()), VT_EMPTY);
}

}  // namespace
