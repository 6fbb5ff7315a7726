/*
 * Gives the signed-in user record its root element name; both serialisation directions do nothing.
 */
#include "foundations/user_access_user.h"

TUserAccessUser::TUserAccessUser()
{
    XmlRootName = QStringLiteral("qor_user_access_user");
}

void TUserAccessUser::serializeToNode(QDomElement&) {}

void TUserAccessUser::unSerializeFromNode(QDomElement&) {}
