// CNode: the base of every node, holding the host-private state.
#include "loaded_document.h"
#include "node_state.h"

namespace rix {

void DestroyNodes(std::vector<std::unique_ptr<CNode>>& nodes) {
    while (!nodes.empty()) {
        std::unique_ptr<CNode> last = std::move(nodes.back());
        nodes.pop_back();
        if (last) {
            DestroyNodes(last->State().children);
        }
    }
}

}  // namespace rix

CNode::CNode() : state_(new rix::NodeState) {}

CNode::~CNode() {
    rix::DestroyNodes(state_->children);
    delete state_;
}

rix::NodeState& CNode::State() {
    return *state_;
}

// The node reads its element: first its own properties, then its children.
HRESULT CNode::ReadXml(RixXmlNode* element) {
    const HRESULT properties = ReadPropertyList(element);
    const HRESULT children = ReadChildNodeList(element);
    return FAILED(properties) ? properties : children;
}

// The host has taken the standard properties from the element already; this
// hook is for nodes that read more.
HRESULT CNode::ReadPropertyList(RixXmlNode* element) {
    return element != nullptr ? S_OK : E_POINTER;
}

HRESULT CNode::ReadChildNodeList(RixXmlNode* element) {
    return rix::BuildChildNodes(*this, element);
}

WORD CNode::GetType() {
    return state_->type;
}
BOOL CNode::IsRixNode() {
    return FALSE;
}
BOOL CNode::IsChannel() {
    return FALSE;
}
HRESULT CNode::Init() {
    return S_OK;
}
HRESULT CNode::InitLinks() {
    return S_OK;
}
HRESULT CNode::InitForAcquisition() {
    return S_OK;
}
HRESULT CNode::ExitFromAcquisition() {
    return S_OK;
}

WORD CNode::GetChildNodeCount() {
    return static_cast<WORD>(state_->children.size());
}

CNode* CNode::GetChildNode(WORD index) {
    return index < state_->children.size() ? state_->children[index].get() : nullptr;
}

void CNode::ReleaseXml() {
    state_->element = nullptr;
    for (const auto& child : state_->children) {
        child->ReleaseXml();
    }
}

CNode* CNode::CreateChildNode(WORD, WORD) {
    return nullptr;
}

BOOL CNode::IsActive() {
    return state_->active ? TRUE : FALSE;
}
BOOL CNode::IsValidAndActive() {
    return state_->valid && state_->active ? TRUE : FALSE;
}
DWORD CNode::GetId() {
    return state_->id;
}

void CNode::ReportCreationFailure(const char* reason) {
    // The node is being built, or is the root of the load: its element leads to the document.
    if (state_->element != nullptr && state_->element->document != nullptr) {
        std::string& failure = state_->element->document->creationFailure;
        if (failure.empty()) {
            failure = (reason != nullptr && reason[0] != '\0') ? reason : "no reason given";
        }
    }
}
