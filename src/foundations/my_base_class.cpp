/*
 * Defines the root class's one virtual method, which only logs a debug line.
 */
#include "foundations/my_base_class.h"

#include <QDebug>

#include "foundations/log_categories.h"

void MyBaseClass::dummy()
{
    qCDebug(lcFoundations) << "MyBaseClass::dummy";
}
