// A configuration document loaded into the plug-in's own root class, so that
// systems, modules and channels come from the real factories.
#pragma once

#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_general.h>
#include <modules/status_module_process.h>
#include <test_support/temp_folder.h>

#include <string>

namespace plugin_test_support {

class LoadedTree {
public:
    // Throws when the plug-in refuses the document.
    explicit LoadedTree(const std::string& document);
    ~LoadedTree();  // stops the systems still running and clears the tree
    LoadedTree(const LoadedTree&) = delete;
    LoadedTree& operator=(const LoadedTree&) = delete;

    CStatusSystem& System(WORD index = 0);
    CStatusModuleGeneral& General(WORD system = 0);
    CStatusModuleProcess& Process(WORD module = 1, WORD system = 0);
    CStatusConfiguration& Root() { return root_; }

private:
    test_support::TempFolder folder_;
    CStatusConfiguration root_;
};

}  // namespace plugin_test_support
