#pragma once

#include <QString>

#include "foundations/my_xml_base.h"

// What a host tells about itself in its system-information answer.
class TSystemInformation : public TMyXmlBase
{
public:
    TSystemInformation();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    QString current_user_name; // the user logged on at the host
};
