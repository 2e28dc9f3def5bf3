// rix::ReadOutline: the validator's view of a file, for tools.
#include "configuration_model.h"

namespace rix {
namespace {

OutlineNode OutlineOf(const ConfigElement& element) {
    OutlineNode node;
    node.element = ElementName(element.kind);
    node.type = element.type;
    node.name = element.name;
    node.active = element.active;
    node.hasId = element.hasId;
    node.id = element.id;
    node.hasSampleRate = element.hasSampleRate;
    node.sampleRate = element.sampleRate;
    node.parameters = element.parameters;
    node.line = element.line;
    for (const ConfigElement& child : element.children) {
        node.children.push_back(OutlineOf(child));
    }
    return node;
}

}  // namespace

bool Outline::Loadable() const {
    for (const Problem& problem : problems) {
        if (!problem.warning) {
            return false;
        }
    }
    return true;
}

Outline ReadOutline(const std::string& path, const std::string& configurationType) {
    const std::unique_ptr<ParsedConfiguration> parsed = ReadConfiguration(path, configurationType);
    Outline outline;
    for (const ConfigElement& system : parsed->root.children) {
        outline.systems.push_back(OutlineOf(system));
    }
    for (const ProblemRecord& record : parsed->problems) {
        outline.problems.push_back(record.problem);
    }
    return outline;
}

}  // namespace rix
