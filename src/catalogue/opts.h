#pragma once

#include <QByteArray>
#include <QString>

#include "catalogue/address_book.h"
#include "foundations/opt_base.h"

class TSyncServerConnectContextOfViewer;

// The program's options ("options" in config.xml): the address-book list, the main
// window's layout, the defaults for new connections, the folder open last, the
// checked mode, the declined server books and the stored copy of the server list.
//
// Threads: GUI thread only; every user holds recordLock around reading or changing
// fields, and save takes it as well.
class TOpts : public TOptBase
{
public:
    static inline const QString OptionsFileName = QStringLiteral("config.xml");

    explicit TOpts(QString fileName);
    ~TOpts() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    TAddressBookList address_book_list;
    QByteArray state_main_window;
    QByteArray geometry_main_window;
    QByteArray state_items_header;
    QByteArray default_connection;
    QString last_xml_group_id;
    QString last_address_book_id;
    int checked_mode = 0;
    QString skipped_ab_list;
    // Owned; the stored copy of the address-book server list with the sign-in settings.
    TSyncServerConnectContextOfViewer* server_connect_context = nullptr;
};
