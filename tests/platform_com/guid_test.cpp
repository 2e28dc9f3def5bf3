#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Format(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

TEST(GuidTest, IdentifiersHaveTheirDocumentedValues) {
    const struct {
        const GUID& id;
        const char* text;
    } cases[] = {
        {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {IID_IClientSecurity, "{0000013D-0000-0000-C000-000000000046}"},
        {CLSID_WbemLocator, "{4590F811-1D3A-11D0-891F-00AA004B2E24}"},
        {IID_IWbemLocator, "{DC12A687-737F-11CF-884D-00AA004B2E24}"},
        {IID_IWbemServices, "{9556DC99-828C-11CF-A37E-00AA003240C7}"},
        {CLSID_UnsecuredApartment, "{49BD2028-1523-11D1-AD79-00C04FD8FDFF}"},
        {IID_IUnsecuredApartment, "{1CFABA8C-1523-11D1-AD79-00C04FD8FDFF}"},
        {IID_IWbemObjectSink, "{7C857801-7381-11CF-884D-00AA004B2E24}"},
        {IID_IWbemClassObject, "{DC12A681-737F-11CF-884D-00AA004B2E24}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.id), c.text);
    }
}

TEST(GuidTest, EqualityComparesAllSixteenBytes) {
    EXPECT_TRUE(IsEqualGUID(IID_IWbemClassObject, IID_IWbemClassObject));
    GUID almost = IID_IWbemClassObject;
    almost.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(IID_IWbemClassObject, almost));
    EXPECT_FALSE(IsEqualIID(IID_IWbemClassObject, IID_IWbemLocator));  // they differ in Data1 only
}

}  // namespace
