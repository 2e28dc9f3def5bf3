// The checks of a parsed configuration document, shared by Load and
// ReadOutline: every problem is recorded with its place, not only the first.
#include "configuration_validator.h"

#include "text_position.h"
#include "value_parse.h"

#include <rix/result_codes.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>

namespace rix {
namespace {

constexpr size_t kMaxChildNodes = 0xFFFF;  // child indices are 16-bit

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// A value as a message quotes it; a long one is cut (at a character's start)
// so that one bad attribute cannot make a line of a hundred thousand digits.
std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    if (text.size() <= kShown) {
        return "\"" + std::string(text) + "\"";
    }
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

class Validator {
public:
    explicit Validator(ParsedConfiguration& parsed) : parsed_(parsed), positions_(parsed.text) {}

    void Run(const std::string& configurationType);

private:
    // Position of a pointer into the parsed buffer (names and values are parsed in place).
    TextPosition PositionOf(const char* where) {
        const auto begin = reinterpret_cast<uintptr_t>(parsed_.bytes.data());
        const auto at = reinterpret_cast<uintptr_t>(where);
        if (at < begin || at > begin + parsed_.bytes.size()) {
            return {};
        }
        return positions_.At(static_cast<size_t>(at - begin));
    }
    // An element is placed at its '<', just before its name.
    TextPosition PositionOf(pugi::xml_node node) { return PositionOf(node.name() - 1); }
    TextPosition PositionOf(pugi::xml_attribute attribute) { return PositionOf(attribute.value()); }

    void Add(TextPosition at, HRESULT code, std::string message) {
        ProblemRecord record;
        record.problem.file = parsed_.file;
        record.problem.line = at.line;
        record.problem.column = at.column;
        record.problem.message = std::move(message);
        record.problem.warning = code == S_OK;
        record.code = code;
        parsed_.problems.push_back(std::move(record));
    }
    void Warn(TextPosition at, std::string message) { Add(at, S_OK, std::move(message)); }

    void ReadElement(pugi::xml_node xml, ElementKind kind, ConfigElement& out);
    void ReadAttributes(pugi::xml_node xml, ElementKind kind, ConfigElement& out);
    void ReadAttribute(pugi::xml_attribute attribute, pugi::xml_node xml, ElementKind kind,
                       ConfigElement& out);
    std::optional<uint64_t> ReadNumber(pugi::xml_attribute attribute, uint64_t maximum);
    void ReadActive(pugi::xml_attribute attribute, ConfigElement& out);
    void ReadSampleRate(pugi::xml_attribute attribute, ConfigElement& out);
    void ReadChannelId(pugi::xml_attribute attribute, ConfigElement& out);
    void WarnUnknownAttribute(pugi::xml_attribute attribute, pugi::xml_node xml);
    void CheckRequiredAttributes(pugi::xml_node xml, ElementKind kind, TextPosition at);
    void ReadChildren(pugi::xml_node xml, ConfigElement& out);
    void ReadParameter(pugi::xml_node xml, ConfigElement& owner, std::set<std::string>& names);

    ParsedConfiguration& parsed_;
    // Every element and attribute is placed: in time linear in the document.
    TextPositions positions_;
    std::map<DWORD, unsigned> channelIdLines_;
};

std::optional<ElementKind> KindOfName(std::string_view name) {
    if (name == "system") {
        return ElementKind::System;
    }
    if (name == "module") {
        return ElementKind::Module;
    }
    if (name == "channel") {
        return ElementKind::Channel;
    }
    if (name == "configuration") {
        return ElementKind::Configuration;
    }
    return std::nullopt;
}

// The kind of node that may stand under a node of `parent` kind.
std::optional<ElementKind> ChildKindOf(ElementKind parent) {
    switch (parent) {
    case ElementKind::Configuration: return ElementKind::System;
    case ElementKind::System: return ElementKind::Module;
    case ElementKind::Module: return ElementKind::Channel;
    case ElementKind::Channel: return std::nullopt;
    }
    return std::nullopt;
}

// Attributes that carry a namespace prefix (and namespace declarations) are
// someone else's extension: kept without a word.
bool IsForeignName(std::string_view name) {
    return name.find(':') != std::string_view::npos || name == "xmlns";
}

void Validator::Run(const std::string& configurationType) {
    pugi::xml_node root = parsed_.xml.document_element();
    const TextPosition rootAt = PositionOf(root);
    if (std::strcmp(root.name(), "configuration") != 0) {
        Add(rootAt, RIX_E_INVALID_CONFIGURATION,
            std::string("root element is <") + root.name() + ">, expected <configuration>");
        return;
    }
    parsed_.root.kind = ElementKind::Configuration;
    parsed_.root.xml = root;
    parsed_.root.line = rootAt.line;
    parsed_.root.column = rootAt.column;

    const pugi::xml_attribute type = root.attribute("type");
    if (!type) {
        Add(rootAt, RIX_E_WRONG_CONFIGURATION_TYPE,
            "configuration type missing: <configuration> needs type=" + Quoted(configurationType));
    } else if (!EqualIgnoringAsciiCase(type.value(), configurationType)) {
        Add(PositionOf(type), RIX_E_WRONG_CONFIGURATION_TYPE,
            "configuration type " + Quoted(type.value()) + " is not the expected " +
                Quoted(configurationType));
    }
    ReadAttributes(root, ElementKind::Configuration, parsed_.root);
    ReadChildren(root, parsed_.root);
}

void Validator::ReadAttributes(pugi::xml_node xml, ElementKind kind, ConfigElement& out) {
    std::set<std::string_view> seen;
    for (pugi::xml_attribute attribute : xml.attributes()) {
        const std::string_view name = attribute.name();
        if (!seen.insert(name).second) {
            Add(PositionOf(attribute.name()), RIX_E_INVALID_CONFIGURATION,
                "attribute '" + std::string(name) + "' given twice on <" + xml.name() + ">");
            continue;
        }
        if (kind == ElementKind::Configuration) {
            // Its type is checked against the expected configuration type.
            if (name != "type") {
                WarnUnknownAttribute(attribute, xml);
            }
            continue;
        }
        ReadAttribute(attribute, xml, kind, out);
    }
    if (kind != ElementKind::Configuration) {
        CheckRequiredAttributes(xml, kind, PositionOf(xml));
    }
}

// One attribute of a system, module or channel.
void Validator::ReadAttribute(pugi::xml_attribute attribute, pugi::xml_node xml, ElementKind kind,
                              ConfigElement& out) {
    const std::string_view name = attribute.name();
    if (name == "type") {
        if (const std::optional<uint64_t> type = ReadNumber(attribute, 0xFFFF)) {
            out.type = static_cast<WORD>(*type);
        }
    } else if (name == "name") {
        out.name = attribute.value();
    } else if (name == "active") {
        ReadActive(attribute, out);
    } else if (name == "sampleRate" && kind != ElementKind::System) {
        ReadSampleRate(attribute, out);
    } else if (name == "id" && kind == ElementKind::Channel) {
        ReadChannelId(attribute, out);
    } else {
        WarnUnknownAttribute(attribute, xml);
    }
}

// A number in decimal or 0x hex from 0 to `maximum`; nothing, with the
// problem recorded, otherwise.
std::optional<uint64_t> Validator::ReadNumber(pugi::xml_attribute attribute, uint64_t maximum) {
    const UnsignedValue number = ParseUnsigned(attribute.value(), maximum);
    const std::string what = std::string(attribute.name()) + " " + Quoted(attribute.value());
    if (number.status == NumberStatus::NotANumber) {
        Add(PositionOf(attribute), RIX_E_INVALID_CONFIGURATION,
            what + " is not a number (decimal or 0x hex)");
        return std::nullopt;
    }
    if (number.status == NumberStatus::OutOfRange) {
        Add(PositionOf(attribute), RIX_E_INVALID_CONFIGURATION,
            what + " is out of range (0 to " + std::to_string(maximum) + ")");
        return std::nullopt;
    }
    return number.value;
}

void Validator::ReadActive(pugi::xml_attribute attribute, ConfigElement& out) {
    const std::optional<bool> active = ParseActive(attribute.value());
    if (!active) {
        Add(PositionOf(attribute), RIX_E_INVALID_CONFIGURATION,
            "active " + Quoted(attribute.value()) + " is not true, false, 1 or 0");
        return;
    }
    out.active = *active;
}

void Validator::ReadSampleRate(pugi::xml_attribute attribute, ConfigElement& out) {
    const std::optional<double> rate = ParseSampleRate(attribute.value());
    if (!rate) {
        Add(PositionOf(attribute), RIX_E_INVALID_CONFIGURATION,
            "sampleRate " + Quoted(attribute.value()) + " is not a number of Hz (finite, not negative)");
        return;
    }
    out.hasSampleRate = true;
    out.sampleRate = *rate;
}

// A channel's id: a 32-bit number, unique in the whole document.
void Validator::ReadChannelId(pugi::xml_attribute attribute, ConfigElement& out) {
    const std::optional<uint64_t> id = ReadNumber(attribute, 0xFFFFFFFFu);
    if (!id) {
        return;
    }
    out.hasId = true;
    out.id = static_cast<DWORD>(*id);
    const TextPosition at = PositionOf(attribute);
    const auto [first, inserted] = channelIdLines_.emplace(out.id, at.line);
    if (!inserted) {
        Add(at, RIX_E_DUPLICATE_ID,
            "duplicate channel id " + std::to_string(out.id) + " (first used at line " +
                std::to_string(first->second) + ")");
    }
}

void Validator::WarnUnknownAttribute(pugi::xml_attribute attribute, pugi::xml_node xml) {
    if (IsForeignName(attribute.name())) {
        return;
    }
    Warn(PositionOf(attribute.name()), "unknown attribute '" + std::string(attribute.name()) + "' on <" +
                                           xml.name() + ">, kept as written");
}

void Validator::CheckRequiredAttributes(pugi::xml_node xml, ElementKind kind, TextPosition at) {
    if (!xml.attribute("type")) {
        Add(at, RIX_E_INVALID_CONFIGURATION, std::string("<") + xml.name() + "> has no type attribute");
    }
    if (kind == ElementKind::Channel) {
        if (!xml.attribute("id")) {
            Add(at, RIX_E_INVALID_CONFIGURATION, "<channel> has no id attribute");
        }
        if (!xml.attribute("sampleRate")) {
            Add(at, RIX_E_INVALID_CONFIGURATION, "<channel> has no sampleRate attribute");
        }
    }
}

void Validator::ReadElement(pugi::xml_node xml, ElementKind kind, ConfigElement& out) {
    const TextPosition at = PositionOf(xml);
    out.kind = kind;
    out.xml = xml;
    out.line = at.line;
    out.column = at.column;
    ReadAttributes(xml, kind, out);
    ReadChildren(xml, out);
}

void Validator::ReadChildren(pugi::xml_node xml, ConfigElement& out) {
    std::set<std::string> parameterNames;
    for (pugi::xml_node child : xml.children()) {
        if (child.type() != pugi::node_element) {
            continue;  // text, comments and instructions stay in the document untouched
        }
        const std::string_view name = child.name();
        const TextPosition at = PositionOf(child);
        if (name == "parameter") {
            if (out.kind == ElementKind::Configuration) {
                Add(at, RIX_E_INVALID_CONFIGURATION,
                    "<parameter> is not allowed directly inside <configuration>");
            } else {
                ReadParameter(child, out, parameterNames);
            }
            continue;
        }
        const std::optional<ElementKind> kind = KindOfName(name);
        if (!kind) {
            if (!IsForeignName(name)) {
                Warn(at, "unknown element <" + std::string(name) + "> inside <" + xml.name() +
                             ">, kept as written");
            }
            continue;
        }
        const std::optional<ElementKind> expected = ChildKindOf(out.kind);
        if (!expected || *kind != *expected) {
            Add(at, RIX_E_INVALID_CONFIGURATION,
                "<" + std::string(name) + "> is not allowed inside <" + xml.name() + ">" +
                    (expected ? std::string(" (expected <") + ElementName(*expected) + ">)" : std::string()));
            continue;
        }
        if (out.children.size() == kMaxChildNodes) {
            Add(at, RIX_E_INVALID_CONFIGURATION,
                "more than 65535 child nodes inside <" + std::string(xml.name()) + ">");
            continue;
        }
        out.children.emplace_back();
        ReadElement(child, *kind, out.children.back());
    }
}

void Validator::ReadParameter(pugi::xml_node xml, ConfigElement& owner, std::set<std::string>& names) {
    const TextPosition at = PositionOf(xml);
    const pugi::xml_attribute name = xml.attribute("name");
    for (pugi::xml_attribute attribute : xml.attributes()) {
        const std::string_view attributeName = attribute.name();
        if (attributeName != "name" && !IsForeignName(attributeName)) {
            Warn(PositionOf(attribute.name()),
                 "unknown attribute '" + std::string(attributeName) + "' on <parameter>, kept as written");
        }
    }
    if (!name || name.value()[0] == '\0') {
        Add(at, RIX_E_INVALID_CONFIGURATION, "<parameter> has no name");
        return;
    }
    if (!names.insert(name.value()).second) {
        Add(PositionOf(name), RIX_E_INVALID_CONFIGURATION,
            "parameter " + Quoted(name.value()) + " given twice on the same <" + owner.xml.name() + ">");
        return;
    }
    std::string value;
    for (pugi::xml_node part : xml.children()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            value += part.value();
        } else if (part.type() == pugi::node_element && !IsForeignName(part.name())) {
            Warn(PositionOf(part),
                 std::string("unknown element <") + part.name() + "> inside <parameter>, kept as written");
        }
    }
    owner.parameters.emplace_back(name.value(), std::move(value));
    const TextPosition nameAt = PositionOf(name);
    owner.parameterPlaces.push_back({nameAt.line, nameAt.column});
}

}  // namespace

void ValidateConfiguration(ParsedConfiguration& parsed, const std::string& configurationType) {
    Validator(parsed).Run(configurationType);
}

}  // namespace rix
