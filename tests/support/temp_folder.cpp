#include <test_support/temp_folder.h>

#include <platform/text.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

// A name nobody has taken: create_directory fails for one that exists, so
// two tests (or two runs) never share a folder.
TempFolder::TempFolder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path root = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "status-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code error;
        if (fs::create_directory(root / name, error)) {
            fs::permissions(root / name, fs::perms::owner_all, fs::perm_options::replace, error);
            path_ = root / name;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + root.string());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // A test may have taken the owner's rights away to provoke a failure.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TempFile::TempFile(const std::string& text, const std::string& name) : path_(folder_.Path() / name) {
    WriteFile(path_, text);
}

platform::WideString TempFile::Wide() const {
    return platform::WideFromUtf8(path_.string());
}

platform::WideString TempFile::WideFolder() const {
    return platform::WideFromUtf8(folder_.Path().string());
}

std::string TempFile::Bytes() const {
    return ReadFile(path_);
}

void WriteFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace test_support
