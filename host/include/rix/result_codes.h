// Result codes of the host library. Every failure is negative; the
// library's own codes use the interface facility (0x8004xxxx) from 0x0200 on.
#pragma once

#include <platform/windows_api.h>

// The configuration file does not exist.
inline constexpr HRESULT RIX_E_FILE_NOT_FOUND = static_cast<HRESULT>(0x80040201u);
// The configuration file exists but cannot be read (permissions, a folder, not a regular file).
inline constexpr HRESULT RIX_E_FILE_UNREADABLE = static_cast<HRESULT>(0x80040202u);
// The file is not well-formed XML.
inline constexpr HRESULT RIX_E_XML_SYNTAX = static_cast<HRESULT>(0x80040203u);
// The root element's configuration type is missing or not the one asked for.
inline constexpr HRESULT RIX_E_WRONG_CONFIGURATION_TYPE = static_cast<HRESULT>(0x80040204u);
// A value or the structure of the document is wrong (a number that is not one, a misplaced element).
inline constexpr HRESULT RIX_E_INVALID_CONFIGURATION = static_cast<HRESULT>(0x80040205u);
// Two channels share one id.
inline constexpr HRESULT RIX_E_DUPLICATE_ID = static_cast<HRESULT>(0x80040206u);
// A node factory or a node's read hook raised an exception; the new tree was dropped.
inline constexpr HRESULT RIX_E_NODE_CREATION_FAILED = static_cast<HRESULT>(0x80040207u);
// Save was asked for while no configuration is loaded.
inline constexpr HRESULT RIX_E_NO_DOCUMENT = static_cast<HRESULT>(0x80040208u);
// The document could not be written; the target file was left as it was.
inline constexpr HRESULT RIX_E_SAVE_FAILED = static_cast<HRESULT>(0x80040209u);
// ExitLibrary without a matching InitLibrary.
inline constexpr HRESULT RIX_E_NOT_INITIALIZED = static_cast<HRESULT>(0x8004020Au);
// ReadParameter: the node has no parameter of that name.
inline constexpr HRESULT RIX_E_PARAMETER_NOT_FOUND = static_cast<HRESULT>(0x8004020Bu);
// InitLibrary: the path is empty or does not name an existing folder.
inline constexpr HRESULT RIX_E_INVALID_PATH = static_cast<HRESULT>(0x8004020Cu);
