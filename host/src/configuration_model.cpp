// Names and formatting shared by the configuration reader and its users.
#include "configuration_model.h"

namespace rix {

const char* ElementName(ElementKind kind) {
    switch (kind) {
    case ElementKind::Configuration: return "configuration";
    case ElementKind::System: return "system";
    case ElementKind::Module: return "module";
    case ElementKind::Channel: return "channel";
    }
    return "";
}

bool ParsedConfiguration::Loadable() const {
    return FirstErrorCode() == S_OK;
}

HRESULT ParsedConfiguration::FirstErrorCode() const {
    for (const ProblemRecord& record : problems) {
        if (!record.problem.warning) {
            return record.code;
        }
    }
    return S_OK;
}

std::string FormatProblem(const Problem& problem) {
    std::string out = problem.file;
    if (problem.line != 0) {
        out += ":" + std::to_string(problem.line);
        if (problem.column != 0) {
            out += ":" + std::to_string(problem.column);
        }
    }
    return out + ": " + problem.message;
}

}  // namespace rix
