#pragma once

#include <QByteArray>
#include <QString>

#include "foundations/my_xml_base.h"

// The message record ("qorm_message") of every XML protocol of the viewer: an integer
// code and six general-purpose parameters whose meaning each protocol gives per code.
class TMyMessage : public TMyXmlBase
{
public:
    TMyMessage();
    ~TMyMessage() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    int code = 0;
    QString string_param;
    QString string_param_2;
    QString string_param_3;
    long long int_param = 0;
    int int_32_param = 0;
    QByteArray data;
};
