// The main of every test suite: Google Test with the leak check after each test.
#include <test_support/leak_check.h>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    test_support::InstallLeakCheck(::testing::UnitTest::GetInstance()->listeners());
    return RUN_ALL_TESTS();
}
