// The local request port's line protocol over any bytes: the lines as the server cuts and reads
// them, the confirmation fields, and replies made of anything: a reply on the wire is always 7-bit
// ASCII ended by one CR LF, and an escaped reply holds no line break.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "etransport/localprotocol.h"

using namespace LocalRequestProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = FromWire(line);
        if (text.size() != line.size())
            __builtin_trap();
        for (const QChar c : text)
            if (c.unicode() >= 0x80)
                __builtin_trap();
        if (text.startsWith(kConfirmation))
            (void)SplitConfirmationFields(text.mid(kConfirmation.size()));
    }

    // Any text, also beyond ASCII, as fields and as a reply.
    const QString text = QString::fromUtf8(bytes);
    (void)SplitConfirmationFields(text);
    const QString escaped = EscapeLineBreaks(text);
    if (escaped.contains(QLatin1Char('\n')) || escaped.contains(QLatin1Char('\r')))
        __builtin_trap();
    const QByteArray wire = ToWire(escaped);
    if (!wire.endsWith("\r\n") || wire.size() != escaped.size() + 2)
        __builtin_trap();
    for (const char byte : wire)
        if (static_cast<unsigned char>(byte) >= 0x80)
            __builtin_trap();
    return 0;
}
