// The configuration document as the validator understood it: one record per
// system, module and channel element, with its values already checked.
#pragma once

#include <rix/configuration_outline.h>

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rix {

enum class ElementKind { Configuration, System, Module, Channel };

const char* ElementName(ElementKind kind);

struct ConfigElement : ElementValues {
    ElementKind kind = ElementKind::Configuration;
    pugi::xml_node xml;
    unsigned column = 0;
    std::vector<TextPlace> parameterPlaces;  // of each parameter's name, as `parameters`
    std::vector<ConfigElement> children;
};

struct ProblemRecord {
    Problem problem;
    HRESULT code = S_OK;  // the result Load gives for it; S_OK for a warning
};

// A file read, parsed and validated. The pugixml document parses `bytes` in
// place, so they live as long as `xml`; `text` keeps the file as it was read,
// for line and column numbers.
struct ParsedConfiguration {
    std::string file;
    std::string text;
    std::vector<char> bytes;
    pugi::xml_document xml;
    ConfigElement root;
    std::vector<ProblemRecord> problems;

    bool Loadable() const;
    // The code of the first refusal in document order; S_OK when loadable.
    HRESULT FirstErrorCode() const;
};

// Reads `path` and checks it against `configurationType`. Every problem is
// collected, not only the first; bad input never throws.
std::unique_ptr<ParsedConfiguration> ReadConfiguration(const std::string& path,
                                                       const std::string& configurationType);

// "file:line:column: message", leaving out the parts that are unknown.
std::string FormatProblem(const Problem& problem);

}  // namespace rix
