// CRixConfiguration::Load: the whole document is validated first; only a
// document without errors is turned into nodes, and only a complete new tree
// replaces the earlier one.
#include "loaded_document.h"
#include "node_state.h"
#include "trace_output.h"

#include <rix/result_codes.h>

#include <platform/text.h>

#include <cstdio>
#include <exception>
#include <new>

namespace {

void TraceProblems(const rix::ParsedConfiguration& parsed) {
    for (const rix::ProblemRecord& record : parsed.problems) {
        rix::TraceUtf8(record.problem.warning ? rix::TraceLevel::Warning : rix::TraceLevel::Error,
                       rix::kLibrarySource, rix::FormatProblem(record.problem));
    }
}

size_t ErrorCount(const rix::ParsedConfiguration& parsed) {
    size_t count = 0;
    for (const rix::ProblemRecord& record : parsed.problems) {
        count += record.problem.warning ? 0 : 1;
    }
    return count;
}

// A trace that cannot throw: when even it runs out of memory, nothing is traced.
void TraceSafely(const char* text) noexcept {
    try {
        rix::TraceErrorUtf8(rix::kLibrarySource, text);
    } catch (...) {
    }
}

}  // namespace

HRESULT CRixConfiguration::Load(LPCWSTR path, LPCWSTR configurationType) {
    if (path == nullptr || configurationType == nullptr) {
        rix::TraceErrorUtf8(rix::kLibrarySource, "Load: no file or no configuration type given");
        return E_POINTER;
    }
    // No exception leaves the library (on Windows its callers have a runtime
    // of their own): running out of memory outside the node tree's building
    // refuses the load, with the earlier tree untouched.
    try {
        return LoadDocument(path, configurationType);
    } catch (const std::bad_alloc&) {
        TraceSafely("Load: out of memory; the loaded tree is unchanged");
        return E_OUTOFMEMORY;
    }
}

HRESULT CRixConfiguration::LoadDocument(LPCWSTR path, LPCWSTR configurationType) {
    std::unique_ptr<rix::ParsedConfiguration> parsed;
    try {
        parsed =
            rix::ReadConfiguration(platform::Utf8FromWide(path), platform::Utf8FromWide(configurationType));
    } catch (const std::bad_alloc&) {
        rix::TraceErrorUtf8(rix::kLibrarySource,
                            platform::Utf8FromWide(path) + ": out of memory while reading");
        return E_OUTOFMEMORY;
    }
    TraceProblems(*parsed);
    if (!parsed->Loadable()) {
        const size_t errors = ErrorCount(*parsed);
        rix::TraceErrorUtf8(rix::kLibrarySource,
                            parsed->file + ": configuration refused (" + std::to_string(errors) +
                                (errors == 1 ? " error" : " errors") + "); the loaded tree is unchanged");
        return parsed->FirstErrorCode();
    }

    auto document = std::make_unique<rix::LoadedDocument>(std::move(parsed));
    const std::string file = document->parsed->file;
    rix::NodeState& state = State();
    // The earlier tree stays aside, whole, until the new one is complete.
    // From here until it is back or dropped nothing may throw.
    std::vector<std::unique_ptr<CNode>> earlier = std::move(state.children);
    state.children.clear();
    RixXmlNode* const earlierElement = state.element;
    const bool earlierValid = state.valid;
    state.element = document->Root();

    HRESULT read = S_OK;
    char failure[256] = "";
    try {
        read = ReadXml(document->Root());
    } catch (const std::exception& error) {
        std::snprintf(failure, sizeof failure, "%s", error.what());
        read = RIX_E_NODE_CREATION_FAILED;
    } catch (...) {
        std::snprintf(failure, sizeof failure, "an exception of unknown type");
        read = RIX_E_NODE_CREATION_FAILED;
    }
    if (!document->creationFailure.empty()) {
        std::snprintf(failure, sizeof failure, "%s", document->creationFailure.c_str());
        read = RIX_E_NODE_CREATION_FAILED;
    }
    if (FAILED(read)) {
        ReleaseXml();
        rix::DestroyNodes(state.children);
        state.children = std::move(earlier);
        state.element = earlierElement;
        state.valid = earlierValid;
        TraceSafely((file + ": building the node tree failed (" +
                     (failure[0] == '\0' ? std::string("the configuration root refused its element")
                                         : std::string(failure)) +
                     "); the new nodes were dropped and the loaded tree is unchanged")
                        .c_str());
        return read;
    }

    for (const auto& node : earlier) {
        node->ReleaseXml();
    }
    rix::DestroyNodes(earlier);
    state.valid = true;
    Document().loaded = std::move(document);
    return S_OK;
}
