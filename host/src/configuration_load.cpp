// CRixConfiguration::Load: the whole document is validated first; only a
// document without errors is turned into nodes, and only a complete new tree
// replaces the earlier one.
#include "loaded_document.h"
#include "node_state.h"
#include "trace_output.h"

#include <rix/result_codes.h>

#include <platform/text.h>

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

}  // namespace

HRESULT CRixConfiguration::Load(LPCWSTR path, LPCWSTR configurationType) {
    if (path == nullptr || configurationType == nullptr) {
        rix::TraceErrorUtf8(rix::kLibrarySource, "Load: no file or no configuration type given");
        return E_POINTER;
    }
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
    rix::NodeState& state = State();
    // The earlier tree stays aside, whole, until the new one is complete.
    std::vector<std::unique_ptr<CNode>> earlier = std::move(state.children);
    state.children.clear();
    RixXmlNode* const earlierElement = state.element;
    const bool earlierValid = state.valid;
    state.element = document->Root();

    HRESULT read = S_OK;
    std::string failure;
    try {
        read = ReadXml(document->Root());
    } catch (const std::exception& error) {
        failure = error.what();
        read = RIX_E_NODE_CREATION_FAILED;
    } catch (...) {
        failure = "an exception of unknown type";
        read = RIX_E_NODE_CREATION_FAILED;
    }
    if (FAILED(read)) {
        rix::TraceErrorUtf8(rix::kLibrarySource,
                            document->parsed->file + ": building the node tree failed (" +
                                (failure.empty() ? "the configuration root refused its element" : failure) +
                                "); the new nodes were dropped and the loaded tree is unchanged");
        ReleaseXml();
        rix::DestroyNodes(state.children);
        state.children = std::move(earlier);
        state.element = earlierElement;
        state.valid = earlierValid;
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
