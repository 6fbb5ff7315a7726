#pragma once

#include "foundations/my_xml_base.h"

// The operating system of the program that sends a version record.
class TMyOSInfo : public TMyXmlBase
{
public:
    // The code under which this viewer reports its operating system.
    static constexpr qint32 ViewerClientOs = 4;

    TMyOSInfo();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Fills in this viewer's own operating-system code.
    void getInfo();

    qint32 client_os = 0;
};
