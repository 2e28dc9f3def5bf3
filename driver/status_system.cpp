#include <driver/status_system.h>

#include <driver/status_configuration.h>
#include <modules/status_module_general.h>
#include <modules/status_module_process.h>
#include <modules/type_codes.h>

CStatusSystem::CStatusSystem()
    : stopEvent(CThreadTool::CreateEventW(nullptr)), context(CStatusContext::GetInstance()) {
    DropTreeBeforeContextAtUnload();
}

CStatusSystem::~CStatusSystem() {
    CThreadTool::CloseEventHandle(stopEvent);
}

CNode* CStatusSystem::CreateChildNode(WORD, WORD typeCode) {
    return CreateOrReportFailure(*this, [this, typeCode]() -> CNode* {
        switch (typeCode) {
        case kGeneralModuleTypeCode: return new CStatusModuleGeneral(&cpuTimes);
        case kProcessModuleTypeCode: return new CStatusModuleProcess(&cpuTimes, &threadCounts);
        default: return nullptr;
        }
    });
}

HRESULT CStatusSystem::ReadParameterList(RixXmlNode*) {
    return S_OK;
}

IStatusModule* CStatusSystem::ModuleAt(WORD index) {
    // Only this system's factory creates its children, and it makes modules only.
    return static_cast<IStatusModule*>(GetChildNode(index));
}
