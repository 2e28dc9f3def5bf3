// A read-only outline of a configuration file for tools (status-host's check
// and list): every problem that Load would refuse or warn about, and the tree
// of systems, modules and channels as written.
#pragma once

#include <platform/windows_api.h>
#include <rix/export.h>

#include <string>
#include <utility>
#include <vector>

namespace rix {

struct Problem {
    std::string file;
    unsigned line = 0;    // 1-based; 0 when the problem concerns the whole file
    unsigned column = 0;  // 1-based; 0 when unknown
    std::string message;
    bool warning = false;  // a warning does not make Load fail
};

// What a system, module or channel element says, as the validator read it.
// The library's own record of an element extends the same values.
struct ElementValues {
    WORD type = 0;
    std::string name;
    bool active = true;
    bool hasId = false;
    DWORD id = 0;
    bool hasSampleRate = false;
    double sampleRate = 0.0;
    std::vector<std::pair<std::string, std::string>> parameters;
    unsigned line = 0;  // 1-based
};

// Where something is written in the file, both 1-based.
struct TextPlace {
    unsigned line = 0;
    unsigned column = 0;
};

struct OutlineNode : ElementValues {
    std::string element;  // "system", "module" or "channel"
    // Where the name of each of `parameters` is written, in the same order.
    std::vector<TextPlace> parameterPlaces;
    std::vector<OutlineNode> children;
};

struct RIX_API Outline {
    std::vector<OutlineNode> systems;
    std::vector<Problem> problems;
    // True when Load would accept the file (no problem other than warnings).
    bool Loadable() const;
};

// Reads and checks `path` against the configuration type; never throws for bad input.
RIX_API Outline ReadOutline(const std::string& path, const std::string& configurationType);

}  // namespace rix
