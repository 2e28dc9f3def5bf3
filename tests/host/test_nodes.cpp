#include "test_nodes.h"

#include <cstdio>

namespace hosttest {

std::string CreationEvent(WORD index, WORD code) {
    char text[40];
    std::snprintf(text, sizeof text, "create 0x%04X at %u", static_cast<unsigned>(code),
                  static_cast<unsigned>(index));
    return text;
}

CNode* TestConfiguration::CreateChildNode(WORD index, WORD code) {
    if (RefuseCreation(log_, *this, index, code)) {
        return nullptr;
    }
    return code == 1 ? new TestSystem(log_) : nullptr;
}

CNode* TestSystem::CreateChildNode(WORD index, WORD code) {
    if (RefuseCreation(log_, *this, index, code)) {
        return nullptr;
    }
    return code == 0x0100 || code == 0x0200 ? new TestModule(log_) : nullptr;
}

CNode* TestModule::CreateChildNode(WORD index, WORD code) {
    if (RefuseCreation(log_, *this, index, code)) {
        return nullptr;
    }
    const WORD kind = static_cast<WORD>(GetType() & 0xFF00);
    const WORD channel = static_cast<WORD>(code & 0x00FF);
    const WORD last = kind == 0x0100 ? 4 : 3;
    if ((code & 0xFF00) != kind || channel < 1 || channel > last) {
        return nullptr;
    }
    return new TestChannel(log_);
}

}  // namespace hosttest
