
#include <platform/unique_bstr.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::unique_bstr;

class BstrTest : public ::testing::Test {};

TEST_F(BstrTest, LengthsCountCharactersAndBytesWithoutTerminator) {
    unique_bstr text(SysAllocString(WSTR("Win32_Process")));
    ASSERT_TRUE(text);
    EXPECT_EQ(SysStringLen(text.get()), 13u);
    EXPECT_EQ(SysStringByteLen(text.get()), 26u);
    EXPECT_EQ(text.get()[13], 0);
    EXPECT_EQ(std::memcmp(text.get(), WSTR("Win32_Process"), 14 * sizeof(OLECHAR)), 0);
}

TEST_F(BstrTest, EmbeddedZeroIsKeptByLength) {
    const OLECHAR source[] = {WSTR('a'), 0, WSTR('b')};
    unique_bstr text(SysAllocStringLen(source, 3));
    ASSERT_TRUE(text);
    EXPECT_EQ(SysStringLen(text.get()), 3u);
    EXPECT_EQ(text.get()[1], 0);
    EXPECT_EQ(text.get()[2], WSTR('b'));
    EXPECT_EQ(text.get()[3], 0);
}

TEST_F(BstrTest, NullAndEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);  // allowed, does nothing

    unique_bstr empty(SysAllocString(WSTR("")));
    ASSERT_TRUE(empty);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
    EXPECT_EQ(empty.get()[0], 0);
}

TEST_F(BstrTest, LengthWithoutSourceIsZeroFilled) {
    unique_bstr text(SysAllocStringLen(nullptr, 5));
    ASSERT_TRUE(text);
    EXPECT_EQ(SysStringLen(text.get()), 5u);
    for (int i = 0; i <= 5; ++i) {
        EXPECT_EQ(text.get()[i], 0) << i;
    }
}

TEST_F(BstrTest, ImpossibleLengthFailsInsteadOfOverflowing) {
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);  // byte length beyond the 32-bit prefix
}

}  // namespace
