#include "loaded_document.h"

#include "node_state.h"
#include "trace_output.h"

#include <rix/result_codes.h>

#include <cstdio>

namespace rix {
namespace {

RixXmlNode* AddHandles(LoadedDocument& document, const ConfigElement& element) {
    RixXmlNode& handle = document.handles.emplace_back();
    handle.element = &element;
    handle.document = &document;
    for (const ConfigElement& child : element.children) {
        handle.children.push_back(AddHandles(document, child));
    }
    return &handle;
}

std::string Describe(const ConfigElement& element) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(element.type));
    std::string out = std::string("<") + ElementName(element.kind) + "> type " + code;
    if (!element.name.empty()) {
        out += " \"" + element.name + "\"";
    }
    return out;
}

}  // namespace

LoadedDocument::LoadedDocument(std::unique_ptr<ParsedConfiguration> parsedConfiguration)
    : parsed(std::move(parsedConfiguration)) {
    AddHandles(*this, parsed->root);
}

void AssignElement(NodeState& state, RixXmlNode* element) {
    const ConfigElement& source = *element->element;
    state.type = source.type;
    state.name = platform::WideFromUtf8(source.name);
    state.active = source.active;
    state.valid = false;
    state.hasId = source.hasId;
    state.id = source.hasId ? source.id : 0;
    state.sampleRate = source.hasSampleRate ? source.sampleRate : 0.0;
    state.parameters.clear();
    for (const auto& [name, value] : source.parameters) {
        state.parameters.emplace_back(platform::WideFromUtf8(name), platform::WideFromUtf8(value));
    }
    state.element = element;
}

HRESULT BuildChildNodes(CNode& parent, RixXmlNode* element) {
    if (element == nullptr || element->element == nullptr) {
        return E_POINTER;
    }
    const std::string& file = element->document->parsed->file;
    for (RixXmlNode* child : element->children) {
        const ConfigElement& source = *child->element;
        NodeState& parentState = parent.State();
        const auto index = static_cast<WORD>(parentState.children.size());
        CNode* created = parent.CreateChildNode(index, source.type);
        if (!element->document->creationFailure.empty()) {
            return RIX_E_NODE_CREATION_FAILED;  // the factory failed: no more nodes are made
        }
        if (created == nullptr) {
            TraceWarningUtf8(kLibrarySource,
                             FormatProblem(Problem{file, source.line, source.column,
                                                   "no node was created for " + Describe(source) +
                                                       "; the element is kept in the document",
                                                   true}));
            continue;
        }
        std::unique_ptr<CNode> owned(created);
        parentState.children.push_back(std::move(owned));  // owned from here on, even if its hooks throw
        AssignElement(created->State(), child);
        const HRESULT read = created->ReadXml(child);
        if (!element->document->creationFailure.empty()) {
            return RIX_E_NODE_CREATION_FAILED;  // a factory below failed
        }
        created->State().valid = SUCCEEDED(read);
        if (FAILED(read)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(read));
            TraceWarningUtf8(kLibrarySource, FormatProblem(Problem{file, source.line, source.column,
                                                                   "the node for " + Describe(source) +
                                                                       " refused its element (" + code +
                                                                       "); it is marked invalid",
                                                                   true}));
        }
    }
    return S_OK;
}

}  // namespace rix
