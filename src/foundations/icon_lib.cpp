#include "foundations/icon_lib.h"
