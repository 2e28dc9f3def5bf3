// Checks a parsed configuration document against the configuration type and
// the document's rules, filling parsed.root and parsed.problems.
#pragma once

#include "configuration_model.h"

#include <string>

namespace rix {

void ValidateConfiguration(ParsedConfiguration& parsed, const std::string& configurationType);

}  // namespace rix
