// A configuration document accepted by Load, with the element handles that
// the nodes' read hooks receive.
#pragma once

#include "configuration_model.h"

#include <rix/nodes.h>

#include <deque>
#include <memory>
#include <vector>

namespace rix {
struct LoadedDocument;
struct NodeState;
}  // namespace rix

// The host's handle on one system, module or channel element (or the root).
struct RixXmlNode {
    const rix::ConfigElement* element = nullptr;
    rix::LoadedDocument* document = nullptr;
    std::vector<RixXmlNode*> children;
};

namespace rix {

struct LoadedDocument {
    explicit LoadedDocument(std::unique_ptr<ParsedConfiguration> parsedConfiguration);
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;

    RixXmlNode* Root() { return &handles.front(); }

    std::unique_ptr<ParsedConfiguration> parsed;
    std::deque<RixXmlNode> handles;  // stable addresses; the first is the root's
    // What a factory reported with CNode::ReportCreationFailure; the load fails.
    std::string creationFailure;
};

// What a configuration root keeps: the document of the last successful Load.
struct DocumentState {
    std::unique_ptr<LoadedDocument> loaded;
};

// Fills the state of a node created for `element` from the validated values.
void AssignElement(NodeState& state, RixXmlNode* element);

// Creates the children of `parent` for the child elements of `element`, top-down:
// CreateChildNode for each, its state filled, then its own ReadXml. An element
// whose node was not created stays in the document, with a warning.
HRESULT BuildChildNodes(CNode& parent, RixXmlNode* element);

}  // namespace rix
