/*
 * Ties a folder made by the os layer to one object, whose destructor deletes the tree.
 */
#include "run/private_folder.h"

#include "os/tool_os.h"

#include <filesystem>

namespace status_host {

std::unique_ptr<PrivateFolder> PrivateFolder::Create(std::string& error) {
    std::string path = os::CreatePrivateFolder(error);
    if (path.empty()) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(std::move(path)));
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    // char8_t makes the path read as UTF-8, not in the Windows code page; the error_code overload
    // keeps file-system errors from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::path(reinterpret_cast<const char8_t*>(path_.c_str())),
                                ignored);
}

}  // namespace status_host
