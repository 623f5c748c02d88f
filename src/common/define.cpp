#include "define.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include "common/appstate.h"
#include "common/durablefile.h"
#include "common/tcpconnection.h"
#include "common/ublnamespaces.h"

namespace {
// Short enough that the ending flag is seen promptly, long enough not to spin.
constexpr int kWaitSliceMs = 100;
constexpr qsizetype kMaxNoteLength = 300;

std::mutex g_hookMutex;
std::function<void(const QString&)> g_messageHook;

void EnsureSocketReady(const TcpConnection& socket)
{
    if (!socket.IsConnected())
        throw SocketNotReady();
}

int SliceMs(QDeadlineTimer deadline)
{
    return deadline.isForever() ? kWaitSliceMs : int(std::clamp<qint64>(deadline.remainingTime(), 0, kWaitSliceMs));
}

bool Ending()
{
    return AppState::ApplicationEnding.load();
}

bool IsBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

class ByteArrayWriter : public pugi::xml_writer
{
public:
    explicit ByteArrayWriter(QByteArray& out) : m_out(out) {}
    void write(const void* data, size_t size) override
    {
        m_out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& m_out;
};

bool StartsWithBom(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE") ||
           bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4));
}

QString IndexNoteText(const QString& uploadIndex, const QString& downloadIndex)
{
    QString note;
    if (!IsBlank(uploadIndex))
        note = QStringLiteral("Index incarcare:") + uploadIndex;
    if (!IsBlank(downloadIndex)) {
        if (!IsBlank(note))
            note += QLatin1Char('\n');
        note += QStringLiteral("Index descarcare:") + downloadIndex;
    }
    if (note.size() > kMaxNoteLength) {
        note.truncate(kMaxNoteLength);
        // Never leave half of a surrogate pair behind.
        if (note.back().isHighSurrogate())
            note.chop(1);
    }
    return note;
}
} // namespace

SocketNotReady::SocketNotReady() : std::runtime_error("Serverul este ocupat sau nu raspunde!!!") {}

qint64 ReceiveExact(TcpConnection& socket, QByteArray& buffer, qint64 length, int stallMs, QDeadlineTimer deadline,
                    const std::atomic<bool>* stop)
{
    if (length <= 0)
        return 0;
    if (socket.BytesAvailable() == 0)
        EnsureSocketReady(socket);
    qint64 received = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (received < length && !Ending() && !(stop && stop->load()) && !deadline.hasExpired()) {
        if (socket.BytesAvailable() > 0) {
            const QByteArray chunk = socket.Read(length - received);
            buffer.append(chunk);
            received += chunk.size();
            quiet.restart();
            continue;
        }
        // Whatever the peer sent before closing has been drained above.
        if (!socket.IsConnected())
            break;
        if (stallMs > 0 && quiet.elapsed() >= stallMs)
            break;
        socket.WaitForReadyRead(SliceMs(deadline));
    }
    return received;
}

qint64 SendExact(TcpConnection& socket, const QByteArray& buffer, qint64 length, int stallMs, QDeadlineTimer deadline,
                 const std::atomic<bool>* stop)
{
    length = std::min<qint64>(length, buffer.size());
    if (length <= 0)
        return 0;
    EnsureSocketReady(socket);
    if (Ending() || (stop && stop->load()))
        return 0;

    // What the system took counts as sent: nothing is kept back on our side.
    qint64 sent = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (sent < length && !Ending() && !(stop && stop->load()) && !deadline.hasExpired() && socket.IsConnected()) {
        if (stallMs > 0 && quiet.elapsed() >= stallMs)
            break;
        const qint64 taken = socket.Write(buffer.constData() + sent, length - sent, SliceMs(deadline));
        if (taken < 0)
            break;
        if (taken > 0) {
            sent += taken;
            quiet.restart();
        }
    }
    return sent;
}

bool OpenRegularFile(const QString& path, QFile& file, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("Cannot open file \"%1\". %2")
                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

QString TooLargeReason(qint64 limit)
{
    return QStringLiteral("Fisierul depaseste %1 MB").arg(limit / (1024 * 1024));
}

bool ReadRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& error)
{
    bytes.clear();
    QFile file;
    if (!OpenRegularFile(path, file, error))
        return false;
    // The size of the open file refuses a large file unread.
    const qint64 size = file.size();
    if (size > limit) {
        error = TooLargeReason(limit);
        return false;
    }
    // Read to the end, never much past the limit, so that a file that grew past it since (or a
    // pseudo-file that claims nothing) is still refused; the buffer starts at the file's size, never
    // at the limit. Reads are asked in whole pieces: some pseudo-files take nothing else.
    constexpr qint64 kPiece = 65536;
    bytes.resize(qsizetype(std::max<qint64>(size + 1, kPiece)));
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > limit)
                break;
            bytes.resize(qsizetype(std::min<qint64>(total * 2, limit + kPiece)));
        }
        const qint64 read = file.read(bytes.data() + total, bytes.size() - total);
        if (read < 0) {
            error =
                QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString());
            bytes.clear();
            return false;
        }
        if (read == 0)
            break;
        total += read;
    }
    bytes.resize(qsizetype(total));
    if (total > limit) {
        error = TooLargeReason(limit);
        bytes.clear();
        return false;
    }
    return true;
}

QString NewlinesToHtmlBreaks(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return result;
}

void SetMessageHook(std::function<void(const QString&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_messageHook = std::move(hook);
}

void ShowCommonMessage(const QString& text)
{
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_messageHook;
    }
    if (hook)
        hook(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

QString MakeTempFileName(const QString& folder, const QString& suffix)
{
    const QDir dir(folder);
    QTemporaryFile file(dir.filePath(QStringLiteral("norvXXXXXX") + suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        ShowCommonMessage(QStringLiteral("System error"));
        return dir.filePath(QStringLiteral("kk.tmp"));
    }
    const QString path = file.fileName();
    file.close();
    return path;
}

bool MakeOwnerOnlyFolder(const QString& path)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                                               QFileDevice::ExeUser;
    if (QDir().mkdir(path, ownerOnly))
        return true;
    return QFileInfo(path).isDir() && QFile::setPermissions(path, ownerOnly);
}

QString EscapeXmlText(const QString& text)
{
    static const QString entities[] = {QStringLiteral("&amp;"), QStringLiteral("&lt;"), QStringLiteral("&gt;"),
                                       QStringLiteral("&quot;"), QStringLiteral("&apos;")};
    QString result;
    result.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '"':
            result += QStringLiteral("&quot;");
            break;
        case '\'':
            result += QStringLiteral("&apos;");
            break;
        case '<':
            result += QStringLiteral("&lt;");
            break;
        case '>':
            result += QStringLiteral("&gt;");
            break;
        case '&': {
            const QStringView rest = QStringView(text).mid(i);
            bool isEntity = false;
            for (const QString& entity : entities)
                isEntity = isEntity || rest.startsWith(entity);
            result += isEntity ? QStringLiteral("&") : QStringLiteral("&amp;");
            break;
        }
        default:
            result += c;
        }
    }
    return result;
}

QString XmlSafeText(const QString& text)
{
    const auto allowed = [](char16_t c) {
        return c >= 0x20 ? (c != 0xFFFE && c != 0xFFFF) : (c == 0x09 || c == 0x0A || c == 0x0D);
    };
    QString out;
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode());
        if (pair) {
            if (changed)
                out += QStringView(text).mid(i, 2);
            ++i;
            continue;
        }
        const bool keep = allowed(c) && !QChar::isSurrogate(c);
        if (!keep && !changed) {
            // Only a text that needs it is copied.
            out.reserve(text.size());
            out += QStringView(text).left(i);
            changed = true;
        }
        if (keep && changed)
            out += QChar(c);
    }
    return changed ? out : text;
}

QString EscapeSqlQuotes(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(QLatin1Char('\''), QStringLiteral("''"));
    return result;
}

int FindTextPosition(const QString& sub, const QString& text)
{
    if (sub.isEmpty())
        return 1;
    return static_cast<int>(text.indexOf(sub)) + 1;
}

QString SanitizeFileName(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (!keep)
            c = QLatin1Char('_');
    }
    return result;
}

bool AddIndexNote(const QString& xmlPath, const QString& uploadIndex, const QString& downloadIndex)
{
    if (!QFileInfo::exists(xmlPath) || (IsBlank(uploadIndex) && IsBlank(downloadIndex)))
        return true;

    QFile in(xmlPath);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray original = in.readAll();
    in.close();

    // Everything the parser can keep is kept, line ends included, so the rest of the file survives.
    constexpr unsigned parseFlags = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(original.constData(), original.size(), parseFlags);
    pugi::xml_node root = doc.document_element();
    if (!parsed || !root)
        return false;

    const QString note = XmlSafeText(IndexNoteText(uploadIndex, downloadIndex));
    if (IsBlank(note))
        return true;

    pugi::xml_node element = root.append_child(pugi::node_element);
    if (root.attribute("xmlns:cbc")) {
        element.set_name("cbc:Note");
    } else if (root.attribute("xmlns:ns1")) {
        element.set_name("ns1:Note");
    } else {
        element.set_name("cbc:Note");
        element.append_attribute("xmlns:cbc").set_value(kUblBasicNs);
    }
    element.append_child(pugi::node_pcdata).set_value(note.toUtf8().constData());

    QByteArray output;
    ByteArrayWriter writer(output);
    unsigned saveFlags = pugi::format_raw | pugi::format_no_declaration;
    if (StartsWithBom(original))
        saveFlags |= pugi::format_write_bom;
    doc.save(writer, "", saveFlags, parsed.encoding);

    // Written aside and renamed, so a failed save leaves the original untouched.
    QSaveFile out(xmlPath);
    if (!out.open(QIODevice::WriteOnly) || !WriteAllBytes(out, output, nullptr))
        return false;
    return CommitSaveFile(out);
}

bool CommitSaveFile(QSaveFile& file, QString* error)
{
    QString reason = file.errorString();
    if (!file.isOpen() || !FlushFile(file, &reason)) {
        if (error)
            *error = reason;
        file.cancelWriting();
        return false;
    }
    // commit() refuses a file whose write failed earlier and clears that write's cause on the way.
    const QString earlier = file.error() != QFileDevice::NoError ? file.errorString() : QString();
    if (!file.commit()) {
        if (error)
            *error = file.error() == QFileDevice::NoError && !earlier.isEmpty() ? earlier : file.errorString();
        return false;
    }
    // commit() synced the file; the rename that put it in place lives in its folder (the folder of
    // the file a link points to, which is the one QSaveFile replaced).
    const QFileInfo placed(file.fileName());
    const QString resolved = placed.canonicalFilePath();
    return SyncFolder(resolved.isEmpty() ? placed.absolutePath() : QFileInfo(resolved).absolutePath(), error);
}

double RoundHalfUp(double value, int decimals)
{
    if (decimals < -20 || decimals > 20)
        throw std::out_of_range("RoundHalfUp: decimals must lie between -20 and 20");
    if (!std::isfinite(value))
        return value;

    // A value whose shortest text ends in 5 is meant as a half even when binary holds it just below.
    const QString text = QString::number(value, 'g', 15);
    const qsizetype exponentAt = text.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
    const QStringView mantissa = QStringView(text).left(exponentAt < 0 ? text.size() : exponentAt);
    const double nudged = mantissa.endsWith(QLatin1Char('5')) ? value + 1e-10 : value;

    // Powers of ten up to 1e20 are exact, so divide by them rather than multiply by 10^-n.
    const double factor = std::pow(10.0, std::abs(decimals));
    const double scaled = decimals >= 0 ? nudged * factor : nudged / factor;
    // Beyond 2^53 every double is already whole at this scale.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0)
        return value;
    const double whole = std::nearbyint(scaled);
    return decimals >= 0 ? whole / factor : whole * factor;
}

QString NodeTextOrCData(const pugi::xml_node& element)
{
    if (!element)
        throw std::invalid_argument("NodeTextOrCData: no element");

    int textChildren = 0;
    pugi::xml_node textChild;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata) {
            ++textChildren;
            textChild = child;
        }
    }
    if (textChildren == 1)
        return QString::fromUtf8(textChild.value());

    QByteArray xml;
    ByteArrayWriter writer(xml);
    element.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    static const QByteArray open = QByteArrayLiteral("<![CDATA[");
    static const QByteArray close = QByteArrayLiteral("]]>");
    const qsizetype start = xml.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype contentStart = start + open.size();
    const qsizetype end = xml.indexOf(close, contentStart);
    if (end < 0)
        return {};
    return QString::fromUtf8(xml.mid(contentStart, end - contentStart));
}

QString ReplaceOccurrences(const QString& text, const QString& oldText, const QString& newText, bool firstOnly)
{
    if (oldText.isEmpty() || oldText == newText)
        return text;
    QString result = text;
    qsizetype pos = 0;
    while ((pos = result.indexOf(oldText, pos)) >= 0) {
        result.replace(pos, oldText.size(), newText);
        pos += newText.size();
        if (firstOnly)
            break;
    }
    return result;
}

QString NumberText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return QString::number(qint64(d));
    }
    return value.toString();
}
