#include "foundations/my_base_class.h"

#include <QDebug>

void MyBaseClass::dummy()
{
    qDebug() << "MyBaseClass::dummy";
}
