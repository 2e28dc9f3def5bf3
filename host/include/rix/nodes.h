// Node classes of the host measurement library. Plug-ins derive their
// configuration root, systems, modules and channels from these; the library
// builds the tree from the configuration document through CreateChildNode and
// owns every node that a factory returned.
#pragma once

#include <platform/windows_api.h>
#include <rix/export.h>

// The host's handle on one element of the configuration document. Opaque to
// plug-ins; it is only handed to the Read* hooks. Named by the host so that it
// cannot clash with the SDK's XML DOM interfaces in the Windows headers.
struct RixXmlNode;

namespace rix {
struct NodeState;  // host-private data of every node
}

class RIX_API CNode {
public:
    CNode();
    virtual ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // Virtual operations, in slot order.
    virtual HRESULT ReadXml(RixXmlNode* element);
    virtual HRESULT ReadPropertyList(RixXmlNode* element);
    virtual HRESULT ReadChildNodeList(RixXmlNode* element);
    virtual WORD GetType();
    virtual BOOL IsRixNode();
    virtual BOOL IsChannel();
    virtual HRESULT Init();
    virtual HRESULT InitLinks();
    virtual HRESULT InitForAcquisition();
    virtual HRESULT ExitFromAcquisition();
    virtual WORD GetChildNodeCount();
    virtual CNode* GetChildNode(WORD index);
    virtual void ReleaseXml();
    virtual CNode* CreateChildNode(WORD reserved, WORD typeCode);

    // Nonzero when the node's "active" flag is set.
    BOOL IsActive();
    // Nonzero when the node was read without error and is active.
    BOOL IsValidAndActive();
    // The channel id delivered with every sample (0 for nodes without one).
    DWORD GetId();

    // For a factory whose creation failed (an exception it caught: none may
    // cross into the library, which on Windows has its own runtime). Returns
    // null after calling this; the load that asked for the child then stops
    // and fails with RIX_E_NODE_CREATION_FAILED naming `reason`, and the
    // earlier tree stays. Outside a load it does nothing.
    void ReportCreationFailure(const char* reason);

    // Host-private state; plug-ins never touch it.
    rix::NodeState& State();

private:
    rix::NodeState* state_;
};

class RIX_API CRixNode : public CNode {
public:
    HRESULT ReadXml(RixXmlNode* element) override;
    HRESULT ReadPropertyList(RixXmlNode* element) override;
    HRESULT ReadChildNodeList(RixXmlNode* element) override;
    BOOL IsRixNode() override;
    WORD GetChildNodeCount() override;
    CNode* GetChildNode(WORD index) override;
    void ReleaseXml() override;
    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;

    // Further virtual operations of the nodes under CRixNode.
    virtual HRESULT ReadParameterList(RixXmlNode* element);
    virtual LPCWSTR GetClassNameW();
    virtual BOOL IsInRix();

    // Sample rate in Hz of this node (0 when none is configured).
    double GetSampleRate();
    // Reads the named parameter into `value` (VariantInit'ed by the caller).
    // A text arrives as a BSTR that the caller frees with CStringTool::FreeString.
    // Non-negative on success.
    HRESULT ReadParameter(LPCWSTR name, VARIANT* value);

    // Opens the library; `path` must name an existing folder. Negative on failure.
    // Calls nest (S_FALSE when already open); each needs its ExitLibrary.
    static HRESULT InitLibrary(LPCWSTR path);
    // RIX_E_NOT_INITIALIZED without a matching InitLibrary.
    static HRESULT ExitLibrary();
    // 100-nanosecond units since 1970-01-01T00:00:00Z; never goes backwards.
    static HRESULT GetTimeStamp(LONGLONG* timeStamp);
};

class RIX_API CPacket : public CRixNode {
public:
    HRESULT ReadPropertyList(RixXmlNode* element) override;
    WORD GetType() override;
    BOOL IsChannel() override;
    LPCWSTR GetClassNameW() override;
};

class RIX_API CRixPacket : public CPacket {
public:
    BOOL IsInRix() override;
};

class RIX_API CModule : public CRixNode {
public:
    WORD GetType() override;
    LPCWSTR GetClassNameW() override;
};

class RIX_API CRixModule : public CModule {
public:
    BOOL IsInRix() override;
};

class RIX_API CSystem : public CRixNode {
public:
    WORD GetType() override;
    LPCWSTR GetClassNameW() override;
};

class RIX_API CRixSystem : public CSystem {
public:
    HRESULT ReadPropertyList(RixXmlNode* element) override;
    BOOL IsInRix() override;
};
