// The context layer may include itself and the bottom layers, not driver/.
#include <context/status_context.h>
#include <driver/status_system.h>
