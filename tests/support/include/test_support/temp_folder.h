// A fresh folder under the system's temporary folder, removed with its content
// when the object goes.
#pragma once

#include <platform/text.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

// A file with `text` in a temporary folder of its own, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text, const std::string& name = "configuration.xml");
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    platform::WideString Wide() const;
    platform::WideString WideFolder() const;
    // The file's content now.
    std::string Bytes() const;

private:
    TempFolder folder_;
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating its folders; throws when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace test_support
