/*
 * Converts one login attempt's flags and credentials to and from an XML element. The constructor
 * names the root element. serializeToNode writes four flags, seven strings and the action code
 * under fixed tags, and unSerializeFromNode reads the same tags back into the fields. Both methods
 * must use the same tag names and value types, or a copied record silently loses fields.
 */
#include "hostlink/my_viewer_auth_credentials.h"

TMyViewerAuthCredentials::TMyViewerAuthCredentials()
{
    XmlRootName = QStringLiteral("my_viewer_auth_credentials");
}

TMyViewerAuthCredentials::~TMyViewerAuthCredentials() = default;

void TMyViewerAuthCredentials::serializeToNode(QDomElement& element)
{
    // Flags use the bool writer here and readBoolNodeValue on the way back, so changing a field's
    // type means changing both sides.
    writeBoolNodeValue(element, QStringLiteral("need_logon"), need_logon);
    writeBoolNodeValue(element, QStringLiteral("allow_interact"), allow_interact);
    writeBoolNodeValue(element, QStringLiteral("need_my_user_name"), need_my_user_name);
    writeBoolNodeValue(element, QStringLiteral("show_notification"), show_notification);
    // Passwords are written as plain string nodes, so the produced element carries them in
    // readable form.
    writeStringNodeValue(element, QStringLiteral("password"), password);
    writeStringNodeValue(element, QStringLiteral("ntlm_user"), ntlm_user);
    writeStringNodeValue(element, QStringLiteral("ntlm_password"), ntlm_password);
    writeStringNodeValue(element, QStringLiteral("ntlm_domain"), ntlm_domain);
    writeStringNodeValue(element, QStringLiteral("my_user_name"), my_user_name);
    writeStringNodeValue(element, QStringLiteral("my_user_password"), my_user_password);
    writeStringNodeValue(element, QStringLiteral("uid"), uid);
    // next_action goes out as a 32-bit integer, which matches the int field and
    // readInt32NodeValue.
    writeInt32NodeValue(element, QStringLiteral("next_action"), next_action);
}

void TMyViewerAuthCredentials::unSerializeFromNode(QDomElement& element)
{
    // Each field is assigned the read result, so nothing of the record's previous contents
    // survives a read.
    need_logon = readBoolNodeValue(element, QStringLiteral("need_logon"), false);
    allow_interact = readBoolNodeValue(element, QStringLiteral("allow_interact"), false);
    need_my_user_name = readBoolNodeValue(element, QStringLiteral("need_my_user_name"), false);
    show_notification = readBoolNodeValue(element, QStringLiteral("show_notification"), false);
    password = readStringNodeValue(element, QStringLiteral("password"), QString());
    ntlm_user = readStringNodeValue(element, QStringLiteral("ntlm_user"), QString());
    ntlm_password = readStringNodeValue(element, QStringLiteral("ntlm_password"), QString());
    ntlm_domain = readStringNodeValue(element, QStringLiteral("ntlm_domain"), QString());
    my_user_name = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    my_user_password = readStringNodeValue(element, QStringLiteral("my_user_password"), QString());
    uid = readStringNodeValue(element, QStringLiteral("uid"), QString());
    // The fallback 0 passed here is one of the two values meaning no action after login.
    next_action = readInt32NodeValue(element, QStringLiteral("next_action"), 0);
}
