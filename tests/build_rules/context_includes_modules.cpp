// The context layer may include itself and the bottom layers, not modules/.
#include <context/status_context.h>
#include <modules/status_module.h>
