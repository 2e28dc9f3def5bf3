#include <test_support/configuration_xml.h>

#include <sstream>

namespace test_support {

namespace {

const char* Flag(bool value) {
    return value ? "true" : "false";
}

std::string NameAttribute(const std::string& name) {
    return name.empty() ? "" : " name=\"" + name + "\"";
}

}  // namespace

std::string Parameter(const std::string& name, const std::string& value) {
    return "<parameter name=\"" + name + "\">" + value + "</parameter>";
}

std::string Channel(unsigned type, unsigned id, double rate, bool active, const std::string& parameters) {
    std::ostringstream out;
    out << "<channel type=\"" << type << "\" id=\"" << id << "\" sampleRate=\"" << rate << "\" active=\""
        << Flag(active) << "\">" << parameters << "</channel>\n";
    return out.str();
}

std::string Module(unsigned type, const std::string& channels, const ModuleOptions& options) {
    std::ostringstream out;
    out << "<module type=\"" << type << "\" active=\"" << Flag(options.active) << "\"";
    if (options.sampleRate >= 0.0) {
        out << " sampleRate=\"" << options.sampleRate << "\"";
    }
    out << ">\n" << options.parameters << channels << "</module>\n";
    return out.str();
}

std::string System(const std::string& modules, bool active, const std::string& name) {
    return "<system type=\"1\"" + NameAttribute(name) + " active=\"" + Flag(active) + "\">\n" + modules +
           "</system>\n";
}

std::string Configuration(const std::string& systems) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration type=\"") +
           kConfigurationType + "\">\n" + systems + "</configuration>\n";
}

}  // namespace test_support
