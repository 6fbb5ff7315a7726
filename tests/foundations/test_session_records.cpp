/*
 * Checks the XML session records against golden text. Each record's `serialize` output must match
 * a fixed text, and `unSerialize` must read it back. The tests also cover what reading does to
 * fields and items that the input leaves out. The `lines` and `textOf` helpers build the expected
 * text and the actual text, so each comparison is plain byte equality. The last test checks how
 * `TVclRect` corners convert to a `QRect`, including at the extremes of 32-bit integers.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QDomDocument>

#include "foundations/monitor_info.h"
#include "foundations/my_os_info.h"
#include "foundations/rsp_classes.h"
#include "foundations/system_information.h"
#include "foundations/terminal_session.h"
#include "foundations/user_access_user.h"

namespace {

// Joins the given lines and ends each one with a newline, so {"a", "b"} gives "a\nb\n". The golden
// texts below therefore expect a newline after the closing root tag too.
QByteArray lines(std::initializer_list<const char*> list)
{
    QByteArray text;
    for (const char* line : list) {
        text += line;
        text += '\n';
    }
    return text;
}

// A failed `serialize` is recorded as a non-fatal failure, and the text written so far is still
// returned, so the following comparison also reports what came out.
QByteArray textOf(TMyXmlBase& record)
{
    QByteArray text;
    EXPECT_TRUE(record.serialize(text));
    return text;
}

TEST(SessionRecords, OsInfoGoldenStandAloneAndEmbedded)
{
    // A fresh record starts with `client_os` at zero; the test expects `getInfo` to set the value
    // 4.
    TMyOSInfo info;
    EXPECT_EQ(info.client_os, 0);
    info.getInfo();
    EXPECT_EQ(info.client_os, 4);
    EXPECT_EQ(textOf(info), lines({"<?xml version='1.0'?>", "<my_os_info version=\"70250\">",
                                   " <client_os>4</client_os>", "</my_os_info>"}));

    // Embedded in a parent, the record becomes a child element with no version attribute of its
    // own. Stand-alone, the root element carries the version.
    QDomDocument document;
    document.setContent(QStringLiteral("<?xml version='1.0'?><parent version='70250'></parent>"));
    QDomElement parent = document.documentElement();
    info.serializeToParentNode(parent);
    // `toString(1)` indents one space per level, matching the one-space steps of the golden text.
    EXPECT_EQ(document.toString(1).toUtf8(),
              lines({"<?xml version='1.0'?>", "<parent version=\"70250\">", " <my_os_info>",
                     "  <client_os>4</client_os>", " </my_os_info>", "</parent>"}));
}

TEST(SessionRecords, MonitorListGoldenAndEmptyContainer)
{
    TXmlMonitorInfoList list;
    // An empty list still writes its container, as the self-closed monitors element.
    EXPECT_EQ(textOf(list), lines({"<?xml version='1.0'?>", "<monitor_info_list version=\"70250\">",
                                   " <monitors/>", "</monitor_info_list>"}));
    // The item placed here must be gone after reading a text with an empty container: reading
    // replaces the list, it does not add to it.
    TXmlMonitorInfoList empty;
    empty.monitorInfoList.append(new TXmlMonitorInfo);
    empty.unSerialize(textOf(list));
    EXPECT_TRUE(empty.monitorInfoList.isEmpty());

    // The negative left edge and the backslashes in the device name must come back unchanged. The
    // golden text shows the backslashes written as they are.
    auto* monitor = new TXmlMonitorInfo;
    monitor->monitor_handle = 65537;
    monitor->device_name = QStringLiteral("\\\\.\\DISPLAY1");
    monitor->rc_monitor_left = -1920;
    monitor->rc_monitor_top = 0;
    monitor->rc_monitor_right = 0;
    monitor->rc_monitor_bottom = 1080;
    monitor->rc_work_left = -1920;
    monitor->rc_work_top = 0;
    monitor->rc_work_right = 0;
    monitor->rc_work_bottom = 1040;
    monitor->flags = 1;
    list.monitorInfoList.append(monitor);
    const QByteArray text = textOf(list);
    EXPECT_EQ(
        text,
        lines({"<?xml version='1.0'?>", "<monitor_info_list version=\"70250\">", " <monitors>",
               "  <monitor_info>", "   <monitor_handle>65537</monitor_handle>",
               "   <device_name>\\\\.\\DISPLAY1</device_name>",
               "   <rc_monitor_left>-1920</rc_monitor_left>",
               "   <rc_monitor_top>0</rc_monitor_top>", "   <rc_monitor_right>0</rc_monitor_right>",
               "   <rc_monitor_bottom>1080</rc_monitor_bottom>",
               "   <rc_work_left>-1920</rc_work_left>", "   <rc_work_top>0</rc_work_top>",
               "   <rc_work_right>0</rc_work_right>", "   <rc_work_bottom>1040</rc_work_bottom>",
               "   <flags>1</flags>", "  </monitor_info>", " </monitors>",
               "</monitor_info_list>"}));

    TXmlMonitorInfoList back;
    back.unSerialize(text);
    ASSERT_EQ(back.monitorInfoList.size(), 1);
    const TXmlMonitorInfo* m = back.monitorInfoList[0];
    EXPECT_EQ(m->monitor_handle, 65537);
    EXPECT_EQ(m->device_name, monitor->device_name);
    EXPECT_EQ(m->rc_monitor_left, -1920);
    EXPECT_EQ(m->rc_work_bottom, 1040);
    // `flags` compares against an unsigned literal, so the field is read back as an unsigned
    // value.
    EXPECT_EQ(m->flags, 1u);
}

TEST(SessionRecords, MonitorListReadsItemsInOrderAndSkipsStrangers)
{
    // The middle element has another name; its handle 9 must not turn into an item. The two real
    // items must keep their order, 1 then 2.
    const QByteArray text =
        "<?xml version='1.0'?>\n<monitor_info_list version=\"70250\">"
        "<monitors><monitor_info><monitor_handle>1</monitor_handle></monitor_info>"
        "<other><monitor_handle>9</monitor_handle></other>"
        "<monitor_info><monitor_handle>2</monitor_handle></monitor_info></monitors>"
        "</monitor_info_list>";
    TXmlMonitorInfoList list;
    list.unSerialize(text);
    ASSERT_EQ(list.monitorInfoList.size(), 2);
    EXPECT_EQ(list.monitorInfoList[0]->monitor_handle, 1);
    EXPECT_EQ(list.monitorInfoList[1]->monitor_handle, 2);

    // A second read replaces the items of the first.
    list.unSerialize(text);
    // Reading the same text twice leaves two items, not four.
    EXPECT_EQ(list.monitorInfoList.size(), 2);

    // `clearMonitorInfoList` empties the list without a read.
    list.clearMonitorInfoList();
    EXPECT_TRUE(list.monitorInfoList.isEmpty());
}

TEST(SessionRecords, TerminalSessionListGoldenAndMissingContainer)
{
    TXmlTerminalSessionList list;
    auto* session = new TXmlTerminalSession;
    session->session_id = 2;
    session->protocol_type = 0;
    session->win_station_name = QStringLiteral("Console");
    session->user_name = QStringLiteral("anna");
    session->is_current_session_active = true;
    list.terminalSessionList.append(session);
    const QByteArray text = textOf(list);
    // The boolean is written as the word true, not as 1.
    EXPECT_EQ(text, lines({"<?xml version='1.0'?>", "<terminal_session_list version=\"70250\">",
                           " <sessions>", "  <terminal_session>", "   <session_id>2</session_id>",
                           "   <protocol_type>0</protocol_type>",
                           "   <win_station_name>Console</win_station_name>",
                           "   <user_name>anna</user_name>",
                           "   <is_current_session_active>true</is_current_session_active>",
                           "  </terminal_session>", " </sessions>", "</terminal_session_list>"}));

    TXmlTerminalSessionList back;
    back.unSerialize(text);
    ASSERT_EQ(back.terminalSessionList.size(), 1);
    EXPECT_EQ(back.terminalSessionList[0]->user_name, QStringLiteral("anna"));
    EXPECT_TRUE(back.terminalSessionList[0]->is_current_session_active);

    // Without a "sessions" element the list is empty and earlier items are gone.
    back.unSerialize("<?xml version='1.0'?><terminal_session_list version=\"70250\"/>");
    EXPECT_TRUE(back.terminalSessionList.isEmpty());
}

TEST(SessionRecords, RspConfigGoldenAndMissingWidth)
{
    TXmlRspConfigMsg config;
    config.pixel_format = 16;
    config.cpu_usage = 1;
    config.fps = 0;
    // The largest 32-bit unsigned value is written in full decimal, and the session id of -1 stays
    // signed in the text.
    config.flags = 4294967295u;
    config.use_caching = false;
    config.need_cursor_image = true;
    config.terminal_session_id = -1;
    config.const_terminal_session_id = 3;
    config.screen_width = 1920;
    config.screen_height = 1080;
    EXPECT_EQ(
        textOf(config),
        lines({"<?xml version='1.0'?>", "<rsp_config_msg version=\"70250\">",
               " <pixel_format>16</pixel_format>", " <cpu_usage>1</cpu_usage>", " <fps>0</fps>",
               " <flags>4294967295</flags>", " <use_caching>false</use_caching>",
               " <need_cursor_image>true</need_cursor_image>",
               " <terminal_session_id>-1</terminal_session_id>",
               " <const_terminal_session_id>3</const_terminal_session_id>",
               " <screen_width>1920</screen_width>", " <screen_height>1080</screen_height>",
               "</rsp_config_msg>"}));

    TXmlRspConfigMsg back;
    // The preset 77 must become 0: a field missing from the input is reset, not kept. In the same
    // way, `need_cursor_image` reads back false when it is absent.
    back.screen_width = 77;
    back.unSerialize("<?xml version='1.0'?><rsp_config_msg version=\"70250\">"
                     "<pixel_format>24</pixel_format><screen_height>768</screen_height>"
                     "</rsp_config_msg>");
    EXPECT_EQ(back.pixel_format, 24);
    EXPECT_EQ(back.screen_width, 0u);
    EXPECT_EQ(back.screen_height, 768u);
    EXPECT_FALSE(back.need_cursor_image);
}

TEST(SessionRecords, SystemInformationAndUserAccessUserGolden)
{
    TSystemInformation info;
    // A non-ASCII name checks that the text is written and read back as UTF-8, byte for byte.
    info.current_user_name = QString::fromUtf8("J\xc3\xbcrgen");
    const QByteArray text = textOf(info);
    EXPECT_EQ(text, lines({"<?xml version='1.0'?>", "<qor_system_information version=\"70250\">",
                           " <current_user_name>J\xc3\xbcrgen</current_user_name>",
                           "</qor_system_information>"}));
    TSystemInformation back;
    back.unSerialize(text);
    EXPECT_EQ(back.current_user_name, info.current_user_name);

    TUserAccessUser user;
    // A user record writes no fields at all, only a self-closed root with the version attribute.
    EXPECT_EQ(textOf(user),
              lines({"<?xml version='1.0'?>", "<qor_user_access_user version=\"70250\"/>"}));
    // Reading a name element succeeds, yet the text written afterwards is the same as before, so
    // reading does not set any field that writing would show.
    EXPECT_TRUE(user.unSerialize("<?xml version='1.0'?><qor_user_access_user version=\"70250\">"
                                 "<name>x</name></qor_user_access_user>"));
    EXPECT_EQ(textOf(user),
              lines({"<?xml version='1.0'?>", "<qor_user_access_user version=\"70250\"/>"}));
}

TEST(SessionRecords, VclRectToQRect)
{
    struct Case
    {
        TVclRect rect;
        QRect expected;
    };
    // The corners are given as left, top, right, bottom, and width and height are the differences.
    // For example, {-10, 20, 30, 21} gives width 30 - (-10) = 40 and height 21 - 20 = 1.
    const Case cases[] = {
        {{0, 0, 10, 10}, QRect(0, 0, 10, 10)},
        {{5, 5, 5, 5}, QRect(5, 5, 0, 0)},
        {{-10, 20, 30, 21}, QRect(-10, 20, 40, 1)},
    };
    for (const Case& c : cases) {
        const QRect r = c.rect.toQRect();
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(r.width(), c.rect.right - c.rect.left);
        EXPECT_EQ(r.height(), c.rect.bottom - c.rect.top);
    }
    // Equal corners give a zero-size rectangle, which `QRect` reports as empty.
    EXPECT_TRUE((TVclRect{5, 5, 5, 5}.toQRect().isEmpty()));
    // A host item with INT_MIN corners made right - 1 overflow: an empty rectangle now.
    constexpr qint32 Min = std::numeric_limits<qint32>::min();
    // Each of these has a right or bottom edge at the minimum, or a zero width, and each must
    // convert to an empty rectangle.
    const TVclRect extremes[] = {
        {Min, Min, Min, Min}, {0, 0, Min, 10}, {0, 0, 10, Min}, {Min, 0, Min, 10}};
    for (const TVclRect& rect : extremes)
        EXPECT_TRUE(rect.toQRect().isEmpty());
    // Corners just above the minimum still convert exactly: (Min + 2) - Min is a width of 2, and
    // (Min + 3) - Min is a height of 3.
    EXPECT_EQ((TVclRect{Min, Min, Min + 2, Min + 3}.toQRect()), QRect(Min, Min, 2, 3));
    // Sixteen bytes means the four coordinates take four bytes each with no padding.
    EXPECT_EQ(sizeof(TVclRect), 16u);
}

} // namespace
