/*
 * Only the defaulted constructor; both recursive mutexes start unlocked.
 */
#include "foundations/io_synchronizer.h"

TIOSynchronizer::TIOSynchronizer() = default;
