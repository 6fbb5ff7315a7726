/*
 * Holds the program's options and saves and loads them as child values of one element. The
 * constructor creates the server connect context on the heap and the destructor deletes it, so
 * both serialize methods can use it without a null check. Each save writes the same fields that a
 * load reads back, with the book list first and the connect context last. On load a missing string
 * field becomes empty and a missing checked_mode becomes 0.
 */
#include "catalogue/opts.h"

#include "bookserver/sync_server_connect_context_of_viewer.h"

TOpts::TOpts(QString fileName) : TOptBase(fileName)
{
    XmlRootName = QStringLiteral("options");
    // Created here so serializeToNode and unSerializeFromNode always have an object to call.
    server_connect_context = new TSyncServerConnectContextOfViewer();
}

TOpts::~TOpts()
{
    delete server_connect_context;
}

void TOpts::serializeToNode(QDomElement& element)
{
    // The book list writes its own child node into this element rather than a value of its own.
    address_book_list.serializeToParentNode(element);
    writeDataNodeValue(element, QStringLiteral("state_main_window"), state_main_window);
    writeDataNodeValue(element, QStringLiteral("geometry_main_window"), geometry_main_window);
    writeDataNodeValue(element, QStringLiteral("state_items_header"), state_items_header);
    writeDataNodeValue(element, QStringLiteral("default_connection"), default_connection);
    writeStringNodeValue(element, QStringLiteral("last_xml_group_id"), last_xml_group_id);
    writeStringNodeValue(element, QStringLiteral("last_address_book_id"), last_address_book_id);
    writeInt32NodeValue(element, QStringLiteral("checked_mode"), checked_mode);
    writeStringNodeValue(element, QStringLiteral("skipped_ab_list"), skipped_ab_list);
    // The connect context adds its own node to the element, after every plain value.
    server_connect_context->serializeToParentNode(element);
}

void TOpts::unSerializeFromNode(QDomElement& element)
{
    address_book_list.unSerializeFromParentNode(element);
    state_main_window = readDataNodeValue(element, QStringLiteral("state_main_window"));
    geometry_main_window = readDataNodeValue(element, QStringLiteral("geometry_main_window"));
    state_items_header = readDataNodeValue(element, QStringLiteral("state_items_header"));
    default_connection = readDataNodeValue(element, QStringLiteral("default_connection"));
    last_xml_group_id =
        readStringNodeValue(element, QStringLiteral("last_xml_group_id"), QString());
    last_address_book_id =
        readStringNodeValue(element, QStringLiteral("last_address_book_id"), QString());
    // A missing value reads as 0, the same as the field's initial value.
    checked_mode = readInt32NodeValue(element, QStringLiteral("checked_mode"), 0);
    skipped_ab_list = readStringNodeValue(element, QStringLiteral("skipped_ab_list"), QString());
    // Loaded into the object made by the constructor, so its pointer never changes.
    server_connect_context->unSerializeFromParentNode(element);
}
