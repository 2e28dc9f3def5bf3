// CRixNode: nodes below the configuration root, with sample rate and parameters.
#include "node_state.h"

#include <rix/result_codes.h>

HRESULT CRixNode::ReadXml(RixXmlNode* element) {
    const HRESULT properties = ReadPropertyList(element);
    const HRESULT parameters = ReadParameterList(element);
    const HRESULT children = ReadChildNodeList(element);
    if (FAILED(properties)) {
        return properties;
    }
    return FAILED(parameters) ? parameters : children;
}

HRESULT CRixNode::ReadPropertyList(RixXmlNode* element) {
    return CNode::ReadPropertyList(element);
}
HRESULT CRixNode::ReadChildNodeList(RixXmlNode* element) {
    return CNode::ReadChildNodeList(element);
}
BOOL CRixNode::IsRixNode() {
    return TRUE;
}
WORD CRixNode::GetChildNodeCount() {
    return CNode::GetChildNodeCount();
}
CNode* CRixNode::GetChildNode(WORD index) {
    return CNode::GetChildNode(index);
}
void CRixNode::ReleaseXml() {
    CNode::ReleaseXml();
}
CNode* CRixNode::CreateChildNode(WORD, WORD) {
    return nullptr;
}

// Parameters are read by the host whether or not a node overrides this hook,
// so ReadParameter works for every node.
HRESULT CRixNode::ReadParameterList(RixXmlNode* element) {
    return element != nullptr ? S_OK : E_POINTER;
}

LPCWSTR CRixNode::GetClassNameW() {
    return WSTR("CRixNode");
}
BOOL CRixNode::IsInRix() {
    return FALSE;
}

double CRixNode::GetSampleRate() {
    return State().sampleRate;
}

HRESULT CRixNode::ReadParameter(LPCWSTR name, VARIANT* value) {
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    const platform::WideStringView wanted(name);
    for (const auto& [parameterName, text] : State().parameters) {
        if (parameterName == wanted) {
            BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
            VariantClear(value);
            V_VT(value) = VT_BSTR;
            V_BSTR(value) = copy;
            return S_OK;
        }
    }
    return RIX_E_PARAMETER_NOT_FOUND;
}
