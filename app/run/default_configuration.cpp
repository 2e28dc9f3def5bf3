#include "run/default_configuration.h"

#include "text/text_escape.h"

#include <fmt/format.h>

namespace status_host {

std::string DefaultConfiguration(const std::string& diskPath, const std::string& processName) {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- status-host's built-in configuration: this machine and status-host itself. -->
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
    <module type="512" name="{2}" sampleRate="2" active="true">
      <parameter name="processName">{2}</parameter>
      <channel type="513" id="4" name="process CPU load" sampleRate="2" active="true"/>
      <channel type="514" id="5" name="working set" sampleRate="2" active="true"/>
      <channel type="515" id="6" name="threads" sampleRate="2" active="true"/>
    </module>
  </system>
</configuration>
)",
                       kConfigurationType, XmlText(diskPath), XmlText(processName));
}

}  // namespace status_host
