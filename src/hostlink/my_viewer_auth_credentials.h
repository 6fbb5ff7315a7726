#pragma once

#include <QString>

#include "foundations/my_xml_base.h"

// The credentials and flags of one login attempt ("my_viewer_auth_credentials").
// Kept in memory only (never written to a file or sent); its XML form serves only
// to copy one record into another with assign. Holds passwords in plain text, so
// it is never logged.
class TMyViewerAuthCredentials : public TMyXmlBase
{
public:
    TMyViewerAuthCredentials();
    ~TMyViewerAuthCredentials() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    bool need_logon = false;
    bool allow_interact = false;
    bool need_my_user_name = false;
    bool show_notification = false;
    QString password;
    QString ntlm_user;
    QString ntlm_password;
    QString ntlm_domain;
    QString my_user_name;
    QString my_user_password;
    QString uid;
    // Connection action after a successful login; -1 or 0 for none.
    int next_action = 0;
};
