// Every record a peer sends or a file holds, read from arbitrary text through the
// record base (the nesting bound and the DOM reader) and written back. The first
// byte chooses the record.

#include <functional>
#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "catalogue/ab_fragment.h"
#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "foundations/monitor_info.h"
#include "foundations/my_os_info.h"
#include "foundations/rsp_classes.h"
#include "foundations/system_information.h"
#include "foundations/terminal_session.h"
#include "foundations/user_access_user.h"
#include "foundations/version.h"
#include "fuzz_target.h"
#include "hostlink/internet_id_settings.h"
#include "hostlink/my_message.h"

namespace {

template <class T>
std::unique_ptr<TMyXmlBase> make()
{
    return std::make_unique<T>();
}

const std::function<std::unique_ptr<TMyXmlBase>()> Records[] = {
    make<TMyMessage>,          make<TVersion>,
    make<TXmlMonitorInfoList>, make<TXmlTerminalSessionList>,
    make<TXmlRspConfigMsg>,    make<TSystemInformation>,
    make<TMyOSInfo>,           make<TUserAccessUser>,
    make<TConnection>,         make<TGroup>,
    make<TAbFragment>,         make<TAddressBookList>,
    make<TInternetIdSettings>, make<TSyncServerConnect>,
    make<TMyABList>,           make<TMyABEntity>,
    make<TMyABOperationInfo>,
};

} // namespace

QOR_FUZZ_TARGET(xml_records)
{
    TFuzzInput input(data, size);
    const size_t which = input.byte() % (sizeof(Records) / sizeof(Records[0]));
    const QByteArray text = input.rest();
    std::unique_ptr<TMyXmlBase> record = Records[which]();
    record->unSerialize(text);
    QByteArray written;
    record->serialize(written);
    // What we wrote we read again.
    std::unique_ptr<TMyXmlBase> again = Records[which]();
    again->unSerialize(written);
    return 0;
}
