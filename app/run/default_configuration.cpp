#include "run/default_configuration.h"

#include "text/text_escape.h"

#include <rix/file_tool.h>

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace status_host {
namespace {

// A process module of `name`'s processes at 2 Hz, its channels numbered from `firstId`.
std::string ProcessModule(const std::string& name, unsigned firstId) {
    const std::string text = XmlText(name);
    return fmt::format(R"(    <module type="512" name="{0} processes" sampleRate="2" active="true">
      <parameter name="processName">{0}</parameter>
      <channel type="513" id="{1}" name="CPU load of {0} processes" sampleRate="2" active="true"/>
      <channel type="514" id="{2}" name="working set of {0} processes" sampleRate="2" active="true"/>
      <channel type="515" id="{3}" name="threads of {0} processes" sampleRate="2" active="true"/>
    </module>
)",
                       text, firstId, firstId + 1, firstId + 2);
}

}  // namespace

std::string DefaultConfiguration(const std::string& diskPath, const std::string& processName,
                                 const std::vector<std::string>& watched) {
    std::string modules = ProcessModule(processName, 4);
    unsigned nextId = 7;
    for (const std::string& name : watched) {
        modules += ProcessModule(name, nextId);
        nextId += 3;
    }
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- status-host's built-in configuration: this machine, and every process named
     like status-host's executable (this run and any other) as one watched name. -->
<configuration type="{0}">
  <system type="1" name="CPU" active="true">
    <module type="256" name="CPU" active="true">
      <channel type="257" id="1" name="CPU load" sampleRate="10" active="true"/>
    </module>
  </system>
  <system type="1" name="Memory, disk and process" active="true">
    <module type="256" name="Memory and disk" active="true">
      <channel type="259" id="2" name="used memory" sampleRate="1" active="true"/>
      <channel type="258" id="3" name="free disk space" sampleRate="1" active="true">
        <parameter name="diskPath">{1}</parameter>
      </channel>
    </module>
{2}  </system>
</configuration>
)",
                       kConfigurationType, XmlText(diskPath), modules);
}

std::string BuiltInConfiguration(const std::string& executable, const std::vector<std::string>& watched) {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) {
        cwd = rix::FolderOf(executable);
    }
    return DefaultConfiguration(cwd, rix::BaseName(executable), watched);
}

}  // namespace status_host
