#pragma once

#if defined(_WIN32)
#define RIX_API
#else
#define RIX_API __attribute__((visibility("default")))
#endif
