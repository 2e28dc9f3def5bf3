// CRixConfiguration::Save: writes the loaded document back as it was read,
// comments and everything Load did not understand included.
#include "os/host_os.h"
#include "loaded_document.h"
#include "trace_output.h"

#include <rix/result_codes.h>

#include <platform/text.h>

#include <new>
#include <sstream>

namespace {

// Raw output keeps the document's own white space; pugixml drops the line
// breaks between top-level nodes, so each of them gets its own line. A byte
// order mark that the file had is kept.
std::string Serialize(const rix::ParsedConfiguration& parsed) {
    const pugi::xml_document& xml = parsed.xml;
    std::ostringstream out;
    if (parsed.text.rfind("\xEF\xBB\xBF", 0) == 0) {
        out << "\xEF\xBB\xBF";
    }
    for (pugi::xml_node node : xml.children()) {
        node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        out << '\n';
    }
    return out.str();
}

}  // namespace

HRESULT CRixConfiguration::Save(LPCWSTR path) {
    if (path == nullptr) {
        rix::TraceErrorUtf8(rix::kLibrarySource, "Save: no file given");
        return E_POINTER;
    }
    const std::string file = platform::Utf8FromWide(path);
    const rix::DocumentState& document = Document();
    if (!document.loaded) {
        rix::TraceErrorUtf8(rix::kLibrarySource, file + ": nothing to save, no configuration is loaded");
        return RIX_E_NO_DOCUMENT;
    }
    std::string error;
    try {
        error = rix::os::ReplaceFileAtomically(file, Serialize(*document.loaded->parsed));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) {
        rix::TraceErrorUtf8(rix::kLibrarySource,
                            file + ": save failed (" + error + "); the file is unchanged");
        return RIX_E_SAVE_FAILED;
    }
    return S_OK;
}
