// Whether the tests run under Wine. Where Wine's answer differs from the
// documented Windows behaviour, a test expects Wine's answer or skips, and
// says which behaviour Windows documents.
#pragma once

namespace test_support {

// True in a Windows build running under Wine; false on Windows and on Linux.
bool UnderWine();

}  // namespace test_support
