// The modules layer may include itself, context/ and the bottom layers, not driver/.
#include <modules/status_module.h>
#include <driver/status_system.h>
