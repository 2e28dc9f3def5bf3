// CRixConfigurationBase: the configuration root's tree and document.
#include "loaded_document.h"
#include "node_state.h"

#include <rix/configuration.h>

CRixConfigurationBase::CRixConfigurationBase() : document_(new rix::DocumentState) {}

CRixConfigurationBase::~CRixConfigurationBase() {
    Clear();
    delete document_;
}

HRESULT CRixConfigurationBase::ReadPropertyList(RixXmlNode* element) {
    return CNode::ReadPropertyList(element);
}
HRESULT CRixConfigurationBase::ReadChildNodeList(RixXmlNode* element) {
    return CNode::ReadChildNodeList(element);
}
WORD CRixConfigurationBase::GetChildNodeCount() {
    return CNode::GetChildNodeCount();
}
CNode* CRixConfigurationBase::GetChildNode(WORD index) {
    return CNode::GetChildNode(index);
}

void CRixConfigurationBase::Clear() {
    ReleaseXml();
    rix::DestroyNodes(State().children);
    State().valid = false;
    document_->loaded.reset();
}

rix::DocumentState& CRixConfigurationBase::Document() {
    return *document_;
}
