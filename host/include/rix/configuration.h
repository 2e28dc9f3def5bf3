// The configuration root: loads the configuration document into a node tree,
// saves it back, and carries the library's trace output.
#pragma once

#include <rix/nodes.h>

namespace rix {
struct DocumentState;

enum class TraceLevel { Information, Warning, Error };

// A host's own trace receiver; `user` is the pointer given at registration.
typedef void (*TraceSink)(void* user, TraceLevel level, LPCWSTR source, LPCWSTR text);
}  // namespace rix

class RIX_API CRixConfigurationBase : public CNode {
public:
    CRixConfigurationBase();
    ~CRixConfigurationBase() override;

    HRESULT ReadPropertyList(RixXmlNode* element) override;
    HRESULT ReadChildNodeList(RixXmlNode* element) override;
    WORD GetChildNodeCount() override;
    CNode* GetChildNode(WORD index) override;

    // Drops every node of the tree (and the loaded document).
    void Clear();

protected:
    rix::DocumentState& Document();

private:
    rix::DocumentState* document_;
};

class RIX_API CRixConfiguration : public CRixConfigurationBase {
public:
    // Reads the file and builds the tree through CreateChildNode. Negative on
    // failure (rix/result_codes.h), with a trace naming file, line and reason;
    // the file is never changed and the earlier tree stays as it was.
    HRESULT Load(LPCWSTR path, LPCWSTR configurationType);
    // Writes the loaded document back atomically, keeping what Load did not understand.
    HRESULT Save(LPCWSTR path);

    static void TraceInformation(LPCWSTR source, LPCWSTR text);
    static void TraceWarning(LPCWSTR source, LPCWSTR text);
    static void TraceError(LPCWSTR source, LPCWSTR text);

    // Routes the trace to `sink`; null restores the default sink (standard error,
    // with time, level and source). Sinks are called one line at a time under the
    // library's trace lock, from whatever thread traces; once this returns, the
    // previous sink is not called again. A sink that traces itself is routed to
    // the default sink.
    static void SetTraceSink(rix::TraceSink sink, void* user);

private:
    HRESULT LoadDocument(LPCWSTR path, LPCWSTR configurationType);
};
