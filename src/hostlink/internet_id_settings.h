#pragma once

#include <QString>

#include "foundations/my_xml_base.h"
#include "hostlink/id_server_codes.h"

// The Internet ID settings of one connection ("qor_internet_id_settings"), handed
// between the connection record and the dialogs that edit them. Kept in memory only;
// its XML form serves the copies assign makes.
class TInternetIdSettings : public TMyXmlBase
{
public:
    static constexpr int DefaultIdServerPort = IdServerCode::Port;

    TInternetIdSettings();
    ~TInternetIdSettings() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    QString internet_id;
    bool use_inet_connection = false;
    QString inet_server;
    bool use_custom_inet_server = false;
    int inet_id_port = DefaultIdServerPort;
    bool use_inet_id_ipv6 = false;
    bool inet_id_use_pin = false;
    QString inet_id_pin;
};
