#include "storage/packedrow.h"

#include <cstring>

#include <sqlite3.h>

namespace {
constexpr size_t Align8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

bool IsAscii(const char* bytes, qsizetype size)
{
    unsigned char any = 0;
    for (qsizetype i = 0; i < size; ++i)
        any |= static_cast<unsigned char>(bytes[i]);
    return any < 0x80;
}

std::uint64_t TextPayload(size_t offset, size_t size)
{
    return std::uint64_t(offset) | (std::uint64_t(size) << 32);
}
} // namespace

void PackedRow::Release()
{
    if (!m_block)
        return;
    for (int c = 0; c < Count(); ++c)
        if (KindAt(c) == Kind::Other)
            delete reinterpret_cast<QVariant*>(Payload(c));
    m_block.reset();
}

std::uint64_t PackedRow::Payload(int column) const
{
    std::uint64_t value;
    std::memcpy(&value, m_block.get() + Header().payloadOffset + size_t(column) * 8, 8);
    return value;
}

void PackedRow::Assign(const std::vector<QVariant>& values)
{
    const size_t count = values.size();
    const size_t payloadOffset = Align8(sizeof(BlockHeader) + count);
    // Texts are converted once; their bytes are copied after the values.
    std::vector<QByteArray> texts(count);
    std::vector<Kind> kinds(count, Kind::Other);
    size_t bytes = 0;
    for (size_t c = 0; c < count; ++c) {
        const QVariant& v = values[c];
        switch (v.typeId()) {
        case QMetaType::UnknownType:
            kinds[c] = Kind::Null;
            break;
        case QMetaType::LongLong:
            kinds[c] = Kind::Int;
            break;
        case QMetaType::Double:
            kinds[c] = Kind::Real;
            break;
        case QMetaType::QString: {
            const QString& text = *static_cast<const QString*>(v.constData());
            if (text.isNull())
                break; // a null text stays exactly that
            texts[c] = text.toUtf8();
            kinds[c] = IsAscii(texts[c].constData(), texts[c].size()) ? Kind::Ascii : Kind::Text;
            bytes += size_t(texts[c].size());
            break;
        }
        case QMetaType::QByteArray:
            texts[c] = v.toByteArray();
            if (texts[c].isNull())
                break;
            kinds[c] = Kind::Blob;
            bytes += size_t(texts[c].size());
            break;
        default:
            break;
        }
    }
    Release();
    m_block = std::make_unique<unsigned char[]>(payloadOffset + count * 8 + bytes);
    auto* header = reinterpret_cast<BlockHeader*>(m_block.get());
    header->count = std::uint32_t(count);
    header->payloadOffset = std::uint32_t(payloadOffset);
    size_t at = payloadOffset + count * 8;
    for (size_t c = 0; c < count; ++c) {
        std::uint64_t payload = 0;
        switch (kinds[c]) {
        case Kind::Null:
            break;
        case Kind::Int: {
            const qint64 n = values[c].toLongLong();
            std::memcpy(&payload, &n, 8);
            break;
        }
        case Kind::Real: {
            const double d = values[c].toDouble();
            std::memcpy(&payload, &d, 8);
            break;
        }
        case Kind::Ascii:
        case Kind::Text:
        case Kind::Blob:
            std::memcpy(m_block.get() + at, texts[c].constData(), size_t(texts[c].size()));
            payload = TextPayload(at, size_t(texts[c].size()));
            at += size_t(texts[c].size());
            break;
        case Kind::Other:
            payload = reinterpret_cast<std::uintptr_t>(new QVariant(values[c]));
            break;
        }
        m_block[sizeof(BlockHeader) + c] = static_cast<unsigned char>(kinds[c]);
        std::memcpy(m_block.get() + payloadOffset + c * 8, &payload, 8);
    }
}

void PackedRow::AssignColumns(sqlite3_stmt* statement, int count)
{
    const size_t n = size_t(count);
    const size_t payloadOffset = Align8(sizeof(BlockHeader) + n);
    size_t bytes = 0;
    for (int c = 0; c < count; ++c) {
        const int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_TEXT) {
            sqlite3_column_text(statement, c);
            bytes += size_t(sqlite3_column_bytes(statement, c));
        } else if (type == SQLITE_BLOB) {
            sqlite3_column_blob(statement, c);
            bytes += size_t(sqlite3_column_bytes(statement, c));
        }
    }
    Release();
    m_block = std::make_unique_for_overwrite<unsigned char[]>(payloadOffset + n * 8 + bytes);
    auto* header = reinterpret_cast<BlockHeader*>(m_block.get());
    header->count = std::uint32_t(n);
    header->payloadOffset = std::uint32_t(payloadOffset);
    unsigned char* kinds = m_block.get() + sizeof(BlockHeader);
    unsigned char* payloads = m_block.get() + payloadOffset;
    size_t at = payloadOffset + n * 8;
    for (int c = 0; c < count; ++c) {
        std::uint64_t payload = 0;
        Kind kind = Kind::Null;
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: {
            const qint64 v = sqlite3_column_int64(statement, c);
            std::memcpy(&payload, &v, 8);
            kind = Kind::Int;
            break;
        }
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(statement, c);
            std::memcpy(&payload, &v, 8);
            kind = Kind::Real;
            break;
        }
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            const size_t size = size_t(sqlite3_column_bytes(statement, c));
            if (size)
                std::memcpy(m_block.get() + at, p, size);
            kind = IsAscii(p, qsizetype(size)) ? Kind::Ascii : Kind::Text;
            payload = TextPayload(at, size);
            at += size;
            break;
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(statement, c));
            const size_t size = size_t(sqlite3_column_bytes(statement, c));
            if (size)
                std::memcpy(m_block.get() + at, p, size);
            kind = Kind::Blob;
            payload = TextPayload(at, size);
            at += size;
            break;
        }
        default:
            break;
        }
        kinds[c] = static_cast<unsigned char>(kind);
        std::memcpy(payloads + size_t(c) * 8, &payload, 8);
    }
}

qint64 PackedRow::IntAt(int column) const
{
    const std::uint64_t payload = Payload(column);
    qint64 value;
    std::memcpy(&value, &payload, 8);
    return value;
}

double PackedRow::RealAt(int column) const
{
    const std::uint64_t payload = Payload(column);
    double value;
    std::memcpy(&value, &payload, 8);
    return value;
}

const char* PackedRow::BytesAt(int column, qsizetype* size) const
{
    const std::uint64_t payload = Payload(column);
    *size = qsizetype(payload >> 32);
    return reinterpret_cast<const char*>(m_block.get()) + (payload & 0xffffffffu);
}

QVariant PackedRow::Value(int column) const
{
    if (column < 0 || column >= Count())
        return QVariant();
    qsizetype size = 0;
    switch (KindAt(column)) {
    case Kind::Null:
        return QVariant();
    case Kind::Int:
        return QVariant(IntAt(column));
    case Kind::Real:
        return QVariant(RealAt(column));
    case Kind::Ascii: {
        const char* p = BytesAt(column, &size);
        return QVariant(QString::fromLatin1(p, size));
    }
    case Kind::Text: {
        const char* p = BytesAt(column, &size);
        return QVariant(QString::fromUtf8(p, size));
    }
    case Kind::Blob: {
        const char* p = BytesAt(column, &size);
        return QVariant(QByteArray(p, size));
    }
    case Kind::Other:
        return *reinterpret_cast<const QVariant*>(Payload(column));
    }
    return QVariant();
}

std::vector<QVariant> PackedRow::Values() const
{
    std::vector<QVariant> values;
    values.reserve(size_t(Count()));
    for (int c = 0; c < Count(); ++c)
        values.push_back(Value(c));
    return values;
}
