#include "bookserver/sync_server_connect_context_of_viewer.h"

#include <QMutexLocker>
#include <QTimer>

#include "bookserver/sync_server_connect.h"
#include "foundations/common_utils.h"
#include "foundations/hash_utils.h"
#include "hostlink/my_encryption.h"

TSyncServerConnectContextOfViewer::TSyncServerConnectContextOfViewer()
{
    reconnectTimer = new QTimer();
}

TSyncServerConnectContextOfViewer::~TSyncServerConnectContextOfViewer()
{
    reconnectTimer->stop();
    delete reconnectTimer;
}

void TSyncServerConnectContextOfViewer::serializeToNode(QDomElement& element)
{
    // The sign-in password and session id of a server reach the file only when the
    // operator saved the sign-in password, and only for the server it belongs to.
    const QString selected = selectedConnectId.toLower();
    for (TSyncServerConnect* server : servers)
        server->storeSecrets = !logonPassword.isEmpty() && server->id.toLower() == selected;
    serializeServers(element);

    writeStringNodeValue(element, QStringLiteral("logon_user_name"), logonUserName);
    QString storedPassword;
    QByteArray blob;
    if (TMyEncryption::encryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), logonPassword, blob))
        storedPassword = THashUtils::DataToBase64(blob);
    writeStringNodeValue(element, QStringLiteral("logon_password"), storedPassword);
    writeStringNodeValue(element, QStringLiteral("selected_connect_id"), selectedConnectId);
    writeBoolNodeValue(element, QStringLiteral("auto_sign_in"), autoSignIn);
}

void TSyncServerConnectContextOfViewer::unSerializeFromNode(QDomElement& element)
{
    TSyncServerConnectContext::unSerializeFromNode(element);
    logonUserName = readStringNodeValue(element, QStringLiteral("logon_user_name"), QString());
    QByteArray blob = THashUtils::Base64ToData(
        readStringNodeValue(element, QStringLiteral("logon_password"), QString()));
    QString text;
    logonPassword.clear();
    if (!blob.isEmpty() &&
        TMyEncryption::decryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), blob, text))
        logonPassword = text;
    selectedConnectId =
        readStringNodeValue(element, QStringLiteral("selected_connect_id"), QString());
    autoSignIn = readBoolNodeValue(element, QStringLiteral("auto_sign_in"), false);
}
