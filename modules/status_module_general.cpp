#include <modules/status_module_general.h>

#include <modules/period_rules.h>
#include <modules/system_channels.h>
#include <modules/type_codes.h>

namespace {

// Every child of the general module was made by its factory below.
CStatusChannelGeneral& AsChannel(CNode& child) {
    return static_cast<CStatusChannelGeneral&>(child);
}

}  // namespace

CStatusModuleGeneral::CStatusModuleGeneral(const CpuTimeSnapshot* cpuTimes)
    : context(CStatusContext::GetInstance()), cpuTimes(cpuTimes) {}

CStatusModuleGeneral::~CStatusModuleGeneral() = default;

CNode* CStatusModuleGeneral::CreateChildNode(WORD, WORD typeCode) {
    return CreateOrReportFailure(*this, [typeCode]() -> CNode* {
        switch (typeCode) {
        case kCpuLoadTypeCode: return new CCpuLoad();
        case kFreeDiskSpaceTypeCode:
        case kFreeDiskSpaceAltTypeCode: return new CFreeDiskSpace();
        case kUsedMemoryTypeCode: return new CUsedMemory();
        default: return nullptr;
        }
    });
}

HRESULT CStatusModuleGeneral::ReadParameterList(RixXmlNode*) {
    return S_OK;
}

HRESULT CStatusModuleGeneral::Prepare(DWORD periodMs) {
    ForEachActiveChild(*this, [](CNode& child) { AsChannel(child).Prepare(); });
    // The general module samples at the rate of its fastest active channel.
    const DWORD modulePeriodMs = PeriodMsFromDouble(1000.0 / GetMaxSampleRate());
    decimation = DecimationFor(periodMs, modulePeriodMs);
    countdown = 0;
    return S_OK;
}

HRESULT CStatusModuleGeneral::Acquire(LONGLONG timeStamp) {
    CountDownTick(countdown, decimation, [this, timeStamp] {
        ForEachActiveChild(*this,
                           [this, timeStamp](CNode& child) { AsChannel(child).Acquire(timeStamp, this); });
    });
    return S_OK;
}

HRESULT CStatusModuleGeneral::Refresh(BOOL) {
    return S_OK;
}
