#include <plugin_test_support/loaded_tree.h>

#include <driver/acquisition.h>
#include <platform/text.h>
#include <test_support/configuration_xml.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace plugin_test_support {

LoadedTree::LoadedTree(const std::string& document) {
    const fs::path file = folder_.Path() / "configuration.xml";
    test_support::WriteFile(file, document);
    const HRESULT loaded = root_.Load(platform::WideFromUtf8(file.string()).c_str(),
                                      platform::WideFromUtf8(test_support::kConfigurationType).c_str());
    if (FAILED(loaded)) {
        throw std::runtime_error("the test configuration was refused:\n" + document);
    }
}

LoadedTree::~LoadedTree() {
    StopSystemsStillRunning(root_);
    root_.Clear();
}

CStatusSystem& LoadedTree::System(WORD index) {
    CStatusSystem* system = SystemAt(root_, index);
    if (system == nullptr) {
        throw std::runtime_error("no system " + std::to_string(index));
    }
    return *system;
}

CStatusModuleGeneral& LoadedTree::General(WORD system) {
    auto* module = dynamic_cast<CStatusModuleGeneral*>(System(system).ModuleAt(0));
    if (module == nullptr) {
        throw std::runtime_error("module 0 is not a general module");
    }
    return *module;
}

CStatusModuleProcess& LoadedTree::Process(WORD module, WORD system) {
    auto* process = dynamic_cast<CStatusModuleProcess*>(System(system).ModuleAt(module));
    if (process == nullptr) {
        throw std::runtime_error("module " + std::to_string(module) + " is not a process module");
    }
    return *process;
}

}  // namespace plugin_test_support
