/*
 * Holds the stateless text rules of the local request protocol: recognising browser traffic,
 * splitting confirmation fields, escaping reply line breaks, and converting between wire bytes and
 * 7-bit text. The regular expressions are built once and shared across calls.
 */
#include "etransport/localprotocol.h"

#include <QRegularExpression>

namespace LocalRequestProtocol {

namespace {
bool IsBlank(QChar c)
{
    // NUL is not a blank here because SplitConfirmationFields cuts the text at the first NUL
    // before any blank is tested.
    return c.unicode() >= 1 && c.unicode() <= 32;
}
} // namespace

bool IsHttpLine(const QString& line)
{
    // "METHOD target HTTP/x", and the headers of a browser's request (a fetch or a form sent by a
    // web page); no line of the protocol starts like either.
    static const QRegularExpression requestLine(QStringLiteral(R"(^[!#$%&'*+.^_`|~0-9A-Za-z-]+ +\S+ +HTTP/\d)"));
    // A header matches only when its name is followed by optional spaces and a colon, in any
    // letter case.
    static const QRegularExpression header(
        QStringLiteral(R"(^(host|origin|referer|user-agent|cookie|connection|upgrade|content-type|content-length|)"
                       R"(transfer-encoding|accept(-[a-z]+)?|sec-[a-z0-9-]+) *:)"),
        QRegularExpression::CaseInsensitiveOption);
    return requestLine.match(line).hasMatch() || header.match(line).hasMatch();
}

QStringList SplitConfirmationFields(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    const QString s = nul >= 0 ? text.left(nul) : text;
    const qsizetype n = s.size();
    QStringList fields;
    qsizetype p = 0;
    auto skipBlanks = [&]() {
        while (p < n && IsBlank(s.at(p)))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString field;
        if (s.at(p) == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (s.at(p) == QLatin1Char('"')) {
                    // A doubled quote inside a quoted field yields one quote, so "a""b" gives a"b;
                    // an unclosed quote takes the rest of the text.
                    if (p + 1 < n && s.at(p + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p; // the closing quote
                    break;
                }
                field += s.at(p++);
            }
        } else {
            const qsizetype start = p;
            // Text right after a closing quote starts a new field, so "a"b gives a and b.
            while (p < n && s.at(p).unicode() > 32 && s.at(p) != QLatin1Char('~'))
                ++p;
            field = s.mid(start, p - start);
        }
        fields << field;
        skipBlanks();
        if (p < n && s.at(p) == QLatin1Char('~')) {
            // Only a "~" that is the last character adds the empty field; "a~ " gives just a,
            // while "a~~b" gives a, an empty field and b.
            if (p + 1 == n)
                fields << QString();
            ++p;
            skipBlanks();
        }
    }
    return fields;
}

QString EscapeLineBreaks(const QString& reply)
{
    QString escaped = reply;
    escaped.replace(QLatin1Char('\n'), QStringLiteral("~n~"));
    // A CR LF pair therefore becomes "~r~~n~".
    escaped.replace(QLatin1Char('\r'), QStringLiteral("~r~"));
    return escaped;
}

QString FromWire(const QByteArray& line)
{
    QString text;
    text.reserve(line.size());
    for (const char byte : line)
        text += static_cast<unsigned char>(byte) < 0x80 ? QLatin1Char(byte) : QLatin1Char('?');
    return text;
}

QByteArray ToWire(const QString& reply)
{
    QByteArray bytes;
    bytes.reserve(reply.size() + 2);
    for (const QChar c : reply)
        bytes += c.unicode() < 0x80 ? char(c.unicode()) : '?';
    bytes += "\r\n";
    return bytes;
}

} // namespace LocalRequestProtocol
