#pragma once

#include <QMessageBox>
#include <QString>

// The question put to the operator when a host or an address-book server presents a
// key other than the pinned one: "Security alert", the untranslated warning line, the
// explanation for that kind of peer, and Yes (trust and store the new key), No (go on
// without storing it) and Cancel (abandon the connection), Cancel the default and the
// answer to Escape. The caller runs it modally and acts on the answer.
//
// Threads: GUI thread only, like every widget.
class TKeyQuestionBox : public QMessageBox
{
    Q_OBJECT
public:
    enum TPeer { Host, Server };

    // For a server, fingerprint (that of the presented certificate) is shown as the
    // detailed text "Fingerprint SHA-1: " + fingerprint; a host's question has none.
    TKeyQuestionBox(TPeer peer, QWidget* parent, const QString& fingerprint = QString());
};
