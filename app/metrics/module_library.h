// A module of status-host's own (a shared library in the plug-in's folder,
// such as the web security module), loaded when a run needs it and unloaded
// with its owner. Each module exports one function that returns its table of
// functions; the table's first member is the version of that interface.
#pragma once

#include <string>

namespace status_host {

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads `path` and returns the table that its export `entry` gives, when
    // the table's version is `version`; null with a one-line reason in `error`
    // when the file cannot be loaded or is not the module that `what` names.
    template <typename Table>
    const Table* Load(const std::string& path, const char* entry, int version, const char* what,
                      std::string& error) {
        void* function = Open(path, entry, what, error);
        const Table* table = function != nullptr ? reinterpret_cast<const Table* (*)()>(function)() : nullptr;
        if (function != nullptr && (table == nullptr || table->version != version)) {
            Close();
            error = path + " is not the " + what + " of this status-host";
            return nullptr;
        }
        return table;
    }

private:
    // The export `entry` of `path`, loaded; null with `error`.
    void* Open(const std::string& path, const char* entry, const char* what, std::string& error);
    void Close();

    void* library_ = nullptr;
};

}  // namespace status_host
