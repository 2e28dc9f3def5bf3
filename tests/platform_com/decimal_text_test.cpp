// Decimal digits appended to UTF-16 text (platform/common), as the plug-in's
// trace messages build their numbers.
#include <platform/text.h>

#include <gtest/gtest.h>

namespace {

TEST(AppendDecimal, AppendsTheDigitsAfterWhatIsThere) {
    const struct {
        unsigned long long number;
        const char* expected;
    } cases[] = {
        {0, "n=0"},
        {7, "n=7"},
        {10, "n=10"},
        {4294967295ULL, "n=4294967295"},
        {18446744073709551615ULL, "n=18446744073709551615"},
    };
    for (const auto& c : cases) {
        platform::WideString text = WSTR("n=");
        platform::AppendDecimal(text, c.number);
        EXPECT_EQ(platform::Utf8FromWide(text), c.expected);
    }
}

}  // namespace
