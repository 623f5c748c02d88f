#include "storage/packedrow.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include <sys/mman.h>

#include <cstdint>
#include <utility>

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

namespace {
constexpr size_t kHugePage = size_t(2) << 20;

// Makes the pages of a fresh mapping at once (a kernel that cannot leaves them to the faults).
void Populate(void* at, size_t size)
{
#ifdef MADV_POPULATE_WRITE
    ::madvise(at, size, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(at);
    Q_UNUSED(size);
#endif
}

// From 1 MiB on (a list of 131,072 rows) an array takes whole huge pages: a few faults instead of
// hundreds. A smaller array comes from the heap: a huge page is cleared whole when it is first
// touched, and clearing 2 MiB for an array of a few hundred KiB costs more than the faults it saves
// (it showed on the window thread as a list of 20,000 rows opened).
constexpr size_t kHugeListBlock = size_t(1) << 20;

size_t RoundToHugePages(size_t n)
{
    return (n + kHugePage - 1) / kHugePage * kHugePage;
}

// A mapping of `size` bytes (a multiple of the huge page) starting at a huge-page boundary, asked
// to be backed by huge pages, its first `used` bytes made at once: one fault a 2 MiB where the
// kernel gives huge pages, and no more small pages than are used where it does not. Null when the
// address space is exhausted.
unsigned char* MapHuge(size_t size, size_t used)
{
    // Mapped with room to start at a 2 MiB boundary; the rest is given back at once.
    const size_t length = size + kHugePage;
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<unsigned char*>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* aligned = reinterpret_cast<unsigned char*>((address + kHugePage - 1) & ~(kHugePage - 1));
    const size_t head = size_t(aligned - base);
    if (head > 0)
        ::munmap(base, head);
    if (length - head > size)
        ::munmap(aligned + size, length - head - size);
    // The whole mapping alike (one area for the kernel, huge pages possible everywhere). A child
    // process never sees it: the helpers and the desktop's bus launcher this program starts run
    // another program at once, and a fork that shared the lists' pages would make every page
    // written afterwards (as lists fill on other threads) a copy, huge pages split into small ones.
    ::madvise(aligned, size, MADV_HUGEPAGE);
    ::madvise(aligned, size, MADV_DONTFORK);
    Populate(aligned, std::min(size, (used + 4095) & ~size_t(4095)));
    return aligned;
}
} // namespace

void* AllocateListMemory(size_t bytes)
{
    if (bytes < kHugeListBlock)
        return ::operator new(bytes);
    if (void* block = MapHuge(RoundToHugePages(bytes), bytes))
        return block;
    throw std::bad_alloc();
}

void FreeListMemory(void* block, size_t bytes)
{
    if (!block)
        return;
    if (bytes < kHugeListBlock)
        ::operator delete(block);
    else
        ::munmap(block, RoundToHugePages(bytes));
}

RowArena::Chunk::Chunk(size_t size, bool large) : m_size(size)
{
    if (large) {
        if (unsigned char* mapped = MapHuge(size, size)) {
            m_data = mapped;
            m_mapped = true;
            return;
        }
    }
    m_data = static_cast<unsigned char*>(::operator new(size));
}

RowArena::Chunk::~Chunk()
{
    if (!m_data)
        return;
    if (m_mapped)
        ::munmap(m_data, m_size);
    else
        ::operator delete(m_data);
}

RowArena::Chunk::Chunk(Chunk&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(other.m_size), m_mapped(other.m_mapped)
{
}

RowArena::Chunk& RowArena::Chunk::operator=(Chunk&& other) noexcept
{
    if (this != &other) {
        this->~Chunk();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = other.m_size;
        m_mapped = other.m_mapped;
    }
    return *this;
}

unsigned char* RowArena::Allocate(size_t size)
{
    // A short list stays in one heap piece; a long one continues in huge-page pieces.
    constexpr size_t kFirstChunk = size_t(256) << 10;
    size = Align8(size);
    if (m_used + size > m_capacity) {
        const bool large = m_many || !m_chunks.empty();
        m_capacity = large ? (size + kHugePage - 1) / kHugePage * kHugePage : std::max(kFirstChunk, size);
        m_chunks.emplace_back(m_capacity, large);
        m_used = 0;
    }
    unsigned char* block = m_chunks.back().Data() + m_used;
    m_used += size;
    return block;
}

void RowArena::Adopt(RowArena&& other)
{
    // In front: the last chunk stays the one that new rows are taken from.
    m_chunks.insert(m_chunks.begin(), std::make_move_iterator(other.m_chunks.begin()),
                    std::make_move_iterator(other.m_chunks.end()));
    other.Clear();
}

void RowArena::Clear()
{
    m_chunks.clear();
    m_used = 0;
    m_capacity = 0;
}

void PackedRowDelete::operator()(PackedRow* row) const
{
    if (row->InArena())
        row->~PackedRow();
    else
        delete row;
}

PackedRowPtr NewRow(const std::vector<QVariant>& values)
{
    return PackedRowPtr(new PackedRow(values));
}

PackedRowPtr NewArenaRow(RowArena& arena)
{
    static_assert(alignof(PackedRow) <= 8, "arena memory is 8-byte aligned");
    auto* row = new (arena.Allocate(sizeof(PackedRow))) PackedRow();
    row->SetInArena();
    return PackedRowPtr(row);
}

void PackedRow::Release()
{
    if (!m_block)
        return;
    if (m_ownsBlock) {
        // Only assigned rows hold other values.
        for (int c = 0; c < Count(); ++c)
            if (KindAt(c) == Kind::Other)
                delete reinterpret_cast<QVariant*>(Payload(c));
        delete[] m_block;
    }
    m_block = nullptr;
    m_ownsBlock = false;
}

std::uint64_t PackedRow::Payload(int column) const
{
    std::uint64_t value;
    std::memcpy(&value, m_block + Header().payloadOffset + size_t(column) * 8, 8);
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
    m_block = new unsigned char[payloadOffset + count * 8 + bytes]();
    m_ownsBlock = true;
    auto* header = reinterpret_cast<BlockHeader*>(m_block);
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
            std::memcpy(m_block + at, texts[c].constData(), size_t(texts[c].size()));
            payload = TextPayload(at, size_t(texts[c].size()));
            at += size_t(texts[c].size());
            break;
        case Kind::Other:
            payload = reinterpret_cast<std::uintptr_t>(new QVariant(values[c]));
            break;
        }
        m_block[sizeof(BlockHeader) + c] = static_cast<unsigned char>(kinds[c]);
        std::memcpy(m_block + payloadOffset + c * 8, &payload, 8);
    }
}

void PackedRow::AssignColumns(sqlite3_stmt* statement, int count, RowArena& arena)
{
    // One look at each column's value (the statement's mutex is taken once per column, not once
    // per question), then one block for the row.
    struct Cell
    {
        int type;
        const void* bytes;
        size_t size;
        sqlite3_value* value;
    };
    thread_local std::vector<Cell> cells;
    cells.resize(size_t(count));
    const size_t n = size_t(count);
    size_t bytes = 0;
    for (int c = 0; c < count; ++c) {
        Cell& cell = cells[size_t(c)];
        cell.value = sqlite3_column_value(statement, c);
        cell.type = sqlite3_value_type(cell.value);
        cell.bytes = nullptr;
        cell.size = 0;
        if (cell.type == SQLITE_TEXT)
            cell.bytes = sqlite3_value_text(cell.value);
        else if (cell.type == SQLITE_BLOB)
            cell.bytes = sqlite3_value_blob(cell.value);
        if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB)
            cell.size = size_t(sqlite3_value_bytes(cell.value));
        bytes += cell.size;
    }
    const size_t payloadOffset = Align8(sizeof(BlockHeader) + n);
    Release();
    m_block = arena.Allocate(payloadOffset + n * 8 + bytes);
    m_ownsBlock = false;
    auto* header = reinterpret_cast<BlockHeader*>(m_block);
    header->count = std::uint32_t(n);
    header->payloadOffset = std::uint32_t(payloadOffset);
    unsigned char* kinds = m_block + sizeof(BlockHeader);
    unsigned char* payloads = m_block + payloadOffset;
    size_t at = payloadOffset + n * 8;
    for (size_t c = 0; c < n; ++c) {
        const Cell& cell = cells[c];
        std::uint64_t payload = 0;
        Kind kind = Kind::Null;
        switch (cell.type) {
        case SQLITE_INTEGER: {
            const qint64 v = sqlite3_value_int64(cell.value);
            std::memcpy(&payload, &v, 8);
            kind = Kind::Int;
            break;
        }
        case SQLITE_FLOAT: {
            const double v = sqlite3_value_double(cell.value);
            std::memcpy(&payload, &v, 8);
            kind = Kind::Real;
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            if (cell.size)
                std::memcpy(m_block + at, cell.bytes, cell.size);
            kind =
                cell.type == SQLITE_BLOB
                    ? Kind::Blob
                    : (IsAscii(static_cast<const char*>(cell.bytes), qsizetype(cell.size)) ? Kind::Ascii : Kind::Text);
            payload = TextPayload(at, cell.size);
            at += cell.size;
            break;
        default:
            break;
        }
        kinds[c] = static_cast<unsigned char>(kind);
        std::memcpy(payloads + c * 8, &payload, 8);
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
    return reinterpret_cast<const char*>(m_block) + (payload & 0xffffffffu);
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
