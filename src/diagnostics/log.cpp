// The facade's definitions live with the process logger in log_file.cpp; this unit stays so the
// facade and the plug-in can be read apart.
#include "diagnostics/log.h"
