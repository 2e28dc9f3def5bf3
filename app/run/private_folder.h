// A temporary folder only this user can enter (mode 0700 on POSIX; on
// Windows a protected access list that names this user alone), removed with
// everything in it on destruction. The plug-in's hardware entry points
// save the configuration back to the path they load, so status-host hands
// them a working copy in such a folder, never the user's file.
#pragma once

#include <memory>
#include <string>

namespace status_host {

class PrivateFolder {
public:
    // Null with `error` set.
    static std::unique_ptr<PrivateFolder> Create(std::string& error);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace status_host
