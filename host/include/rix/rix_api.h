// Umbrella header of the host measurement library.
#pragma once

#include <rix/configuration.h>
#include <rix/data_callback.h>
#include <rix/nodes.h>
#include <rix/result_codes.h>
#include <rix/string_tool.h>
#include <rix/thread_tool.h>
