#include "foundations/universal_log.h"

void TUniversalLog::log(QString, int) {}
