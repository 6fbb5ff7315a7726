#pragma once

#include <QByteArray>
#include <QString>

#include "foundations/my_xml_base.h"

class TMyOSInfo;

// A program's description of itself that peers exchange: product, version, kind of
// module and the machine it runs on. The viewer keeps one process-wide instance
// (current()); a connection keeps its host's in a record of its own.
//
// Threads: current() is first called by the main-window constructor before any
// worker thread exists. Worker threads that send the viewer's record (ID-server
// route, state query, authentication, address-book server) take its recordLock,
// fill id when it is empty and serialise it under the same lock.
class TVersion : public TMyXmlBase
{
public:
    static constexpr qint32 BetaVersion = 17;
    static constexpr qint32 ProtocolVersion = 7;

    // What setCurrent learns about the machine. Tests replace the provider so that
    // record texts do not depend on the machine they run on.
    struct TMachineFacts
    {
        QByteArray machineUniqueId;
        QString hostName;
        QString productVersion;
        int country = 0; // a QLocale::Country value
    };
    using TMachineFactsProvider = TMachineFacts (*)();
    // The toolkit's answers: QSysInfo and the default locale's country.
    static TMachineFacts systemMachineFacts();
    static TMachineFactsProvider fMachineFacts;

    TVersion();
    ~TVersion() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // The process-wide record, filled on first use.
    static TVersion* current();
    // Fills in the viewer's own values (product, versions, host name, country,
    // operating system, system hash); kind, module, id and the rest stay.
    void setCurrent();

    // SHA-256 (64 lower-case hexadecimal digits) of the machine's unique id up to
    // its first zero byte, the host name and the product version, joined as UTF-8.
    static QString systemHash(const TMachineFacts& facts);

    QString product;
    qint32 version = 0;
    QString text_version;
    qint32 beta_version = 0;
    qint32 protocol_version = 0;
    qint32 kind = 0;
    qint32 module = 0;
    QString id;
    bool filled = false; // not written; true once the record holds values
    QString device_name;
    QString system_hash;
    TMyOSInfo* my_os_info; // owned
    bool is_agent = false;
    bool is_admin = false;
    qint32 country_code = 0; // Windows GEOID
    QString user_data;
    bool bph_version = false;

    static TVersion* fCurrentVersion;
};
