// rix::ReadOutline: the validator's view of a file, for tools.
#include "configuration_model.h"

namespace rix {
namespace {

OutlineNode OutlineOf(const ConfigElement& element) {
    OutlineNode node;
    static_cast<ElementValues&>(node) = element;
    node.element = ElementName(element.kind);
    node.parameterPlaces = element.parameterPlaces;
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
