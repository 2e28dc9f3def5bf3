// The version resource of each shipped image, read back as Explorer and a host
// read it (GetFileVersionInfoW, VerQueryValueW): the file and product versions
// are the build's own, and the strings name the image.
#include <platform/text.h>
#include <platform/windows_api.h>
#include <status_version.h>

#include <winver.h>  // left out of windows.h by WIN32_LEAN_AND_MEAN

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs one parameterized test for each image in the list at the end, reading the file's version
// block from disk without loading the image. ReadBlock fetches the whole block once. The fixed
// numeric part and the strings are then looked up inside that same buffer, so it has to outlive
// each pointer into it. Text returns a marker in parentheses when a lookup fails, so a comparison
// then shows what was absent.
struct Image {
    const char* file;
    DWORD type;  // VFT_DLL or VFT_APP
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter, not
// its raw bytes.
void PrintTo(const Image& image, std::ostream* out) {
    *out << image.file;
}

class VersionResource : public ::testing::TestWithParam<Image> {
protected:
    // The image's whole version block; empty when it has none.
    static std::vector<BYTE> ReadBlock(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        std::vector<BYTE> block(size);
        // A zero size is tested first, so nothing is read into an empty buffer; both failures end
        // in the same empty block.
        if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
            block.clear();
        }
        return block;
    }

    static std::string Text(std::vector<BYTE>& block, const std::wstring& name) {
        // The first language and code page that the block declares.
        const WORD* translation = nullptr;
        UINT length = 0;
        // The length here is in bytes: one pair of language and code page takes two WORDs, so
        // anything under 4 cannot be indexed below.
        if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
            length < 2 * sizeof(WORD)) {
            return "(no translation)";
        }
        wchar_t key[64];
        // Four hex digits each: 0x0409 and 0x04b0 with FileVersion give
        // \StringFileInfo\040904b0\FileVersion.
        std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                      name.c_str());
        const wchar_t* value = nullptr;
        if (!VerQueryValueW(block.data(), key, (void**)&value, &length) || length == 0) {
            return "(missing)";
        }
        // The value points into the block; the conversion returns a string of its own.
        return platform::Utf8FromWide(value);
    }
};

TEST_P(VersionResource, CarriesTheBuildsVersionAndNamesTheImage) {
    const Image& image = GetParam();
    const std::wstring path = platform::WideFromUtf8(std::string(STATUS_BIN_DIR) + "/" + image.file);
    std::vector<BYTE> block = ReadBlock(path);
    ASSERT_FALSE(block.empty()) << image.file << ": no version resource (error " << GetLastError() << ")";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", (void**)&fixed, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first: version 2.3.4 gives 0x00020003 here and 0x00040000 below,
    // that is 2.3.4.0.
    const DWORD versionMs = MAKELONG(STATUS_VERSION_MINOR, STATUS_VERSION_MAJOR);
    const DWORD versionLs = MAKELONG(0, STATUS_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLs);
    EXPECT_EQ(fixed->dwFileType, image.type);

    EXPECT_EQ(Text(block, L"FileVersion"), STATUS_VERSION);
    EXPECT_EQ(Text(block, L"ProductVersion"), STATUS_VERSION);
    EXPECT_EQ(Text(block, L"OriginalFilename"), image.file);
    EXPECT_NE(Text(block, L"FileDescription"), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, VersionResource,
                         ::testing::Values(Image{"Status.Acquisition.dll", VFT_DLL},
                                           Image{"RtRixApiV05.02.dll", VFT_DLL},
                                           Image{"status-host.exe", VFT_APP}),
                         [](const ::testing::TestParamInfo<Image>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so status-host.exe becomes status_host_exe; names must also
                             // stay distinct after the replacement.
                             std::string name;
                             for (const char* c = info.param.file; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

}  // namespace
