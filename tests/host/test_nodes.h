// Small node classes for the tests: a root, systems, modules and channels
// with factories that follow the plug-in's code table, and a shared log of
// what was created and destroyed.
#pragma once

#include <rix/rix_api.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace hosttest {

struct NodeLog {
    std::vector<std::string> events;  // "create 0x0101 at 2", "destroy channel 7"
    WORD refuseCode = 0;              // a factory asked for this code fails
    bool reportRefusal = true;        // by ReportCreationFailure, else by throwing
    bool refuseModuleParameters = false;
};

class TestChannel : public CRixPacket {
public:
    explicit TestChannel(NodeLog& log) : log_(log) {}
    ~TestChannel() override { log_.events.push_back("destroy channel " + std::to_string(GetId())); }

private:
    NodeLog& log_;
};

class TestModule : public CRixModule {
public:
    explicit TestModule(NodeLog& log) : log_(log) {}
    ~TestModule() override { log_.events.push_back("destroy module " + std::to_string(GetType())); }

    CNode* CreateChildNode(WORD index, WORD code) override;
    // Reads nothing, like the plug-in's modules; parameters must still be readable.
    HRESULT ReadParameterList(RixXmlNode*) override { return log_.refuseModuleParameters ? E_FAIL : S_OK; }

private:
    NodeLog& log_;
};

class TestSystem : public CRixSystem {
public:
    explicit TestSystem(NodeLog& log) : log_(log) {}
    ~TestSystem() override { log_.events.push_back("destroy system"); }

    CNode* CreateChildNode(WORD index, WORD code) override;
    HRESULT ReadParameterList(RixXmlNode*) override { return S_OK; }

private:
    NodeLog& log_;
};

class TestConfiguration : public CRixConfiguration {
public:
    explicit TestConfiguration(NodeLog& log) : log_(log) {}
    CNode* CreateChildNode(WORD index, WORD code) override;

private:
    NodeLog& log_;
};

std::string CreationEvent(WORD index, WORD code);

// Records every call; true when the factory is to fail for `code`, after
// reporting it to the library as a plug-in's factory does, or it throws (an
// exception may cross into the library where both share one runtime).
inline bool RefuseCreation(NodeLog& log, CNode& parent, WORD index, WORD code) {
    log.events.push_back(CreationEvent(index, code));
    if (log.refuseCode == 0 || log.refuseCode != code) {
        return false;
    }
    const std::string reason = "test factory refused code " + std::to_string(code);
    if (!log.reportRefusal) {
        throw std::runtime_error(reason);
    }
    parent.ReportCreationFailure(reason.c_str());
    return true;
}

}  // namespace hosttest
