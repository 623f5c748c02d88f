#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QVariant>

struct sqlite3_stmt;

// Memory for the long arrays of a list (its rows, its view, its sort keys): a block of 128 KiB or
// more is mapped on its own in whole huge pages where the kernel gives them, all made in one call,
// instead of one page fault per 4 KiB as the array fills (on a virtual machine each fault is a
// trip through the hypervisor); smaller ones come from the heap.
void* AllocateListMemory(size_t bytes);
void FreeListMemory(void* block, size_t bytes);

template <typename T> struct ListMemory
{
    using value_type = T;
    ListMemory() = default;
    template <typename U> ListMemory(const ListMemory<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateListMemory(n * sizeof(T))); }
    void deallocate(T* block, size_t n) { FreeListMemory(block, n * sizeof(T)); }
    template <typename U> bool operator==(const ListMemory<U>&) const { return true; }
};
template <typename T> using ListVector = std::vector<T, ListMemory<T>>;

// Memory for the rows of one load, taken in large chunks and given back all at once: a list of
// 100,000 rows makes no 100,000 heap allocations of varying sizes (which glibc's allocator, its
// heap cut up by SQLite's sorter, serves slowly).
class RowArena
{
public:
    // Many rows are coming: the first chunk is a large one too.
    void ExpectMany() { m_many = true; }
    unsigned char* Allocate(size_t size);
    void Clear();
    // Takes over the memory of `other` (whose rows then live as long as this arena).
    void Adopt(RowArena&& other);

private:
    // One piece of memory: the first of a load from the heap, the later ones mapped in 2 MiB
    // pieces that the kernel may back with huge pages (a long list's rows then cost a few page
    // faults instead of one per 4 KiB).
    class Chunk
    {
    public:
        explicit Chunk(size_t size, bool large);
        ~Chunk();
        Chunk(Chunk&& other) noexcept;
        Chunk& operator=(Chunk&& other) noexcept;
        unsigned char* Data() const { return m_data; }

    private:
        unsigned char* m_data = nullptr;
        size_t m_size = 0;
        bool m_mapped = false;
    };
    std::vector<Chunk> m_chunks;
    size_t m_used = 0;
    size_t m_capacity = 0;
    bool m_many = false;
};

// One row of a list kept in memory: a kind byte and an 8-byte value per cell, texts as their
// UTF-8 bytes after them, all in one allocation. A 100,000-row list holds a few hundred bytes a
// row instead of a QVariant (and a QString allocation) per cell; values become QVariants only when
// asked for (the grid asks for the visible rows). Values that are none of SQLite's own types (an
// edit buffer may hold a date or a bool) are kept as they are.
class PackedRow
{
public:
    enum class Kind : std::uint8_t
    {
        Null,
        Int,
        Real,
        Ascii, // text of ASCII characters only
        Text,  // UTF-8 text with other characters
        Blob,
        Other, // any other QVariant, kept whole
    };

    PackedRow() = default;
    explicit PackedRow(const std::vector<QVariant>& values) { Assign(values); }
    ~PackedRow() { Release(); }
    PackedRow(const PackedRow&) = delete;
    PackedRow& operator=(const PackedRow&) = delete;

    void Assign(const std::vector<QVariant>& values);
    // The current result row of a stepped statement, columns 0..count-1, kept in `arena` (which
    // must outlive the row, or the row be assigned again first).
    void AssignColumns(sqlite3_stmt* statement, int count, RowArena& arena);

    int Count() const { return m_block ? int(Header().count) : 0; }
    Kind KindAt(int column) const { return Kind(m_block[sizeof(BlockHeader) + size_t(column)]); }
    // As the statement would give it: qint64, double, QString, QByteArray or a null QVariant.
    QVariant Value(int column) const;
    std::vector<QVariant> Values() const;

    // Asks the memory for the row's cells ahead of a pass over many rows that reads them (a long
    // list's rows lie far apart): its block first, then, once that has come, one cell's value and,
    // once that has come too, a text cell's bytes.
    void PrefetchBlock() const { __builtin_prefetch(m_block); }
    void PrefetchCell(int column) const { __builtin_prefetch(m_block + Header().payloadOffset + size_t(column) * 8); }
    void PrefetchText(int column) const { __builtin_prefetch(m_block + (Payload(column) & 0xffffffffu)); }

    qint64 IntAt(int column) const;
    double RealAt(int column) const;
    // The bytes of a text or blob cell.
    const char* BytesAt(int column, qsizetype* size) const;

    // Where the row object itself lives: on the heap, or in a row arena (NewArenaRow).
    bool InArena() const { return m_inArena; }
    void SetInArena() { m_inArena = true; }

    // Where the row was last seen in its list's view: a hint the list checks before it trusts it
    // (kept in the object's padding, no memory of its own).
    std::uint32_t ViewPlace() const { return m_viewPlace; }
    void SetViewPlace(std::uint32_t place) const { m_viewPlace = place; }

private:
    struct BlockHeader
    {
        std::uint32_t count;
        std::uint32_t payloadOffset; // where the 8-byte values start
    };
    const BlockHeader& Header() const { return *reinterpret_cast<const BlockHeader*>(m_block); }
    std::uint64_t Payload(int column) const;
    void Release();

    unsigned char* m_block = nullptr;
    bool m_ownsBlock = false; // from the heap (an assigned row), else from an arena
    bool m_inArena = false;
    mutable std::uint32_t m_viewPlace = ~std::uint32_t(0);
};

// Frees a row wherever it was made; a row made in an arena gives its memory back with the arena.
struct PackedRowDelete
{
    void operator()(PackedRow* row) const;
};
using PackedRowPtr = std::unique_ptr<PackedRow, PackedRowDelete>;

// A row of `values`, on the heap.
PackedRowPtr NewRow(const std::vector<QVariant>& values);
// An empty row made in `arena` (which must outlive it): a long list's row objects then cost no
// allocation of their own and lie beside their cells.
PackedRowPtr NewArenaRow(RowArena& arena);
