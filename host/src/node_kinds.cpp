// The node kinds: packets (channels), modules and systems.
#include "node_state.h"

#include <rix/result_codes.h>

// A packet made for an element without a channel id (a factory that answered
// a module's code with a channel) cannot deliver samples: it is not valid.
HRESULT CPacket::ReadPropertyList(RixXmlNode* element) {
    const HRESULT base = CRixNode::ReadPropertyList(element);
    if (FAILED(base)) {
        return base;
    }
    return State().hasId ? S_OK : RIX_E_INVALID_CONFIGURATION;
}
WORD CPacket::GetType() {
    return State().type;
}
BOOL CPacket::IsChannel() {
    return TRUE;
}
LPCWSTR CPacket::GetClassNameW() {
    return WSTR("CPacket");
}

BOOL CRixPacket::IsInRix() {
    return TRUE;
}

WORD CModule::GetType() {
    return State().type;
}
LPCWSTR CModule::GetClassNameW() {
    return WSTR("CModule");
}

BOOL CRixModule::IsInRix() {
    return TRUE;
}

WORD CSystem::GetType() {
    return State().type;
}
LPCWSTR CSystem::GetClassNameW() {
    return WSTR("CSystem");
}

HRESULT CRixSystem::ReadPropertyList(RixXmlNode* element) {
    return CSystem::ReadPropertyList(element);
}
BOOL CRixSystem::IsInRix() {
    return TRUE;
}
