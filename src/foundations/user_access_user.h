#pragma once

#include "foundations/my_xml_base.h"

// The signed-in user of an address-book server. It carries no fields: it is
// written as an empty element and reading ignores whatever the element holds.
class TUserAccessUser : public TMyXmlBase
{
public:
    TUserAccessUser();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;
};
