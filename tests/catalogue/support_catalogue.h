#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

// The XML writer puts attributes in no fixed order; golden comparisons sort the
// attributes of every start tag first so that only order-free differences vanish.
inline QByteArray sortedAttributes(const QByteArray& text)
{
    static const QRegularExpression tag(
        QStringLiteral("<([A-Za-z_][\\w.-]*)((?:\\s+[\\w.-]+=\"[^\"]*\")+)\\s*(/?)>"));
    static const QRegularExpression attribute(QStringLiteral("[\\w.-]+=\"[^\"]*\""));
    const QString source = QString::fromUtf8(text);
    QString out;
    int last = 0;
    auto it = tag.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += source.mid(last, match.capturedStart() - last);
        QStringList attributes;
        auto attrIt = attribute.globalMatch(match.captured(2));
        while (attrIt.hasNext())
            attributes << attrIt.next().captured(0);
        std::sort(attributes.begin(), attributes.end());
        out += QLatin1Char('<') + match.captured(1) + QLatin1Char(' ') +
               attributes.join(QLatin1Char(' ')) + match.captured(3) + QLatin1Char('>');
        last = match.capturedEnd();
    }
    out += source.mid(last);
    return out.toUtf8();
}

// Lines joined with LF, each ending with LF, as every record text and book file is.
inline QByteArray textOf(const QStringList& lines)
{
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

#include <QPair>
#include <QVector>

// The elements of a connection record in their writing order with the values of a
// new connection. Golden texts start from this table and change single values.
inline QVector<QPair<QString, QString>> newConnectionElements(const QString& storedId)
{
    return {
        {"InternalID", storedId},
        {"ab_id", ""},
        {"Caption", ""},
        {"PeerHost", ""},
        {"PeerIP", ""},
        {"mac", ""},
        {"Port", "5650"},
        {"use_ip_v_6", "false"},
        {"UseCascadeConnect", "false"},
        {"CascadeHost", ""},
        {"RenderMode", "1"},
        {"ColorDepth", "5"},
        {"CPUUsage", "0"},
        {"fps", "0"},
        {"Flags", "0"},
        {"ConstProportions", "true"},
        {"AdvMouseSroll", "true"},
        {"sort_order", "0"},
        {"comment", ""},
        {"logoff_on_disconnect", "false"},
        {"LocalCursorMode", "0"},
        {"RemoteCursorMode", "0"},
        {"keyboard_input_model", "0"},
        {"last_version", "0"},
        {"last_beta_version", "0"},
        {"last_text_version", ""},
        {"use_ping", "false"},
        {"ping_interval", "0"},
        {"AutoLogin", "false"},
        {"auto_status_check", "false"},
        {"priority_auth_kind", "0"},
        {"SavePass", "false"},
        {"pwd_v2", ""},
        {"my_user_name", ""},
        {"my_user_password_v2", ""},
        {"my_user_save_password", "false"},
        {"use_internet_id", "false"},
        {"peer_id", ""},
        {"use_custom_inet_server", "false"},
        {"inet_server", ""},
        {"inet_id_port", "5655"},
        {"use_inet_id_ip_v_6", "false"},
        {"inet_id_use_pin", "false"},
        {"inet_id_pin", ""},
        {"certificate", ""},
        {"sync_disable", "false"},
        {"fragment_root", "false"},
    };
}

// The reader defaults differ from a new object in two elements.
inline QVector<QPair<QString, QString>> readerDefaultElements(const QString& storedId)
{
    auto elements = newConnectionElements(storedId);
    for (auto& element : elements) {
        if (element.first == QLatin1String("ColorDepth"))
            element.second = QStringLiteral("0");
        if (element.first == QLatin1String("CPUUsage"))
            element.second = QStringLiteral("1");
    }
    return elements;
}

inline void setElement(QVector<QPair<QString, QString>>& elements, const QString& name,
                       const QString& value)
{
    for (auto& element : elements) {
        if (element.first == name)
            element.second = value;
    }
}

// The lines of one record element at the given level (one space per level).
inline QStringList elementLines(int level, const QString& startTag, const QString& name,
                                const QVector<QPair<QString, QString>>& fields)
{
    const QString indent(level, QLatin1Char(' '));
    const QString inner(level + 1, QLatin1Char(' '));
    QStringList lines{indent + startTag};
    for (const auto& field : fields)
        lines << inner + QStringLiteral("<%1>%2</%1>").arg(field.first, field.second);
    lines << indent + QStringLiteral("</%1>").arg(name);
    return lines;
}

#include <QFile>

inline bool writeTextFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

inline QByteArray readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
