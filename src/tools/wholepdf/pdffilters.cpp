#include "tools/wholepdf/pdffilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFStreamFilter.hh>
#include <zlib.h>

namespace {

thread_local PdfDecodeBudget* t_budget = nullptr;

// Why a stream does not decode, noted for the document being read (qpdf then says it only in its
// own words, in a warning).
[[noreturn]] void Fail(const std::string& why)
{
    if (t_budget)
        t_budget->NoteBroken(why);
    throw std::runtime_error(why);
}

// What a decoder gathers before it hands it on.
constexpr size_t kChunk = 64 * 1024;

std::string SizeText(uint64_t bytes)
{
    return bytes % (uint64_t(1) << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " KB";
}

// The blanks of PDF, which the ASCII filters pass over.
bool IsBlank(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// One step of a filter: decodes what it is written and hands the result to the next pipeline,
// counted against the budget of the thread unless `counted` is false (a predictor, whose output
// is the filter's before it, rewritten).
class Step : public Pipeline
{
public:
    Step(const char* name, Pipeline* next, bool counted = true) : Pipeline(name, next), m_counted(counted) {}

protected:
    void Put(const unsigned char* data, size_t size)
    {
        if (size == 0)
            return;
        m_put += size;
        if (t_budget && m_counted)
            t_budget->Count(data, size, m_put);
        getNext()->write(data, size);
    }
    void FinishNext() { getNext()->finish(); }

private:
    const bool m_counted;
    uint64_t m_put = 0;
};

// A step whose output comes a few bytes at a time: gathered into chunks.
class ChunkedStep : public Step
{
public:
    using Step::Step;

protected:
    void PutBytes(const unsigned char* data, size_t size)
    {
        while (size > 0) {
            const size_t part = std::min(size, kChunk - m_used);
            std::memcpy(m_out.data() + m_used, data, part);
            m_used += part;
            data += part;
            size -= part;
            if (m_used == kChunk)
                Flush();
        }
    }
    void PutRepeated(unsigned char byte, size_t count)
    {
        while (count > 0) {
            const size_t part = std::min(count, kChunk - m_used);
            std::memset(m_out.data() + m_used, byte, part);
            m_used += part;
            count -= part;
            if (m_used == kChunk)
                Flush();
        }
    }
    void Flush()
    {
        const size_t used = std::exchange(m_used, 0);
        Put(m_out.data(), used);
    }

private:
    std::vector<unsigned char> m_out = std::vector<unsigned char>(kChunk);
    size_t m_used = 0;
};

// The zlib format: a header of two bytes, the deflated data, and its Adler-32 checksum. The data is
// inflated raw, the header checked here: complete data whose checksum is wrong decodes, as every
// viewer shows it; data cut short before its last block does not.
class InflateStep final : public Step
{
public:
    explicit InflateStep(Pipeline* next) : Step("inflate", next)
    {
        if (inflateInit2(&m_zlib, -15) != Z_OK)
            Fail("zlib nu poate decoda");
    }
    ~InflateStep() override { inflateEnd(&m_zlib); }

    void write(const unsigned char* data, size_t size) override
    {
        m_written = m_written || size > 0;
        for (; size > 0 && m_headerBytes < 2; ++data, --size)
            m_header[m_headerBytes++] = *data;
        if (m_headerBytes == 2 && !m_headerChecked) {
            m_headerChecked = true;
            // Deflate, a window zlib takes, the check bits right, no preset dictionary.
            const unsigned method = m_header[0] & 0x0f;
            const unsigned window = m_header[0] >> 4;
            if (method != 8 || window > 7 || (m_header[0] * 256u + m_header[1]) % 31 != 0 || (m_header[1] & 0x20))
                Fail("flux Flate stricat: antet gresit");
        }
        // What follows the end of the compressed data (the checksum among it) is left, as qpdf
        // leaves it.
        while (size > 0 && !m_ended) {
            const size_t part = std::min<size_t>(size, size_t(1) << 30);
            m_zlib.next_in = const_cast<Bytef*>(data);
            m_zlib.avail_in = uInt(part);
            Inflate();
            data += part;
            size -= part;
        }
    }

    void finish() override
    {
        // An empty stream decodes to nothing; one cut short does not decode.
        if (m_written && !m_ended)
            Fail("flux Flate incomplet");
        FinishNext();
    }

private:
    void Inflate()
    {
        for (;;) {
            m_zlib.next_out = m_out.data();
            m_zlib.avail_out = uInt(m_out.size());
            const int result = inflate(&m_zlib, Z_NO_FLUSH);
            Put(m_out.data(), m_out.size() - m_zlib.avail_out);
            if (result == Z_STREAM_END) {
                m_ended = true;
                return;
            }
            if (result == Z_BUF_ERROR)
                return; // it needs more input
            if (result != Z_OK)
                Fail(std::string("flux Flate stricat: ") + (m_zlib.msg ? m_zlib.msg : "date gresite"));
            if (m_zlib.avail_in == 0 && m_zlib.avail_out != 0)
                return;
        }
    }

    z_stream m_zlib = {};
    std::vector<unsigned char> m_out = std::vector<unsigned char>(kChunk);
    unsigned char m_header[2] = {};
    unsigned m_headerBytes = 0;
    bool m_headerChecked = false;
    bool m_written = false;
    bool m_ended = false;
};

// LZW as PDF has it (codes of 9 to 12 bits, 256 clears the table, 257 ends the data), with
// qpdf's rules for what is broken: a code beyond the table, or a table grown past 4096 codes.
class LzwStep final : public ChunkedStep
{
public:
    LzwStep(Pipeline* next, bool earlyChange) : ChunkedStep("lzw", next), m_early(earlyChange ? 1 : 0) {}

    void write(const unsigned char* data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_ended; ++i) {
            m_bits = (m_bits << 8) | data[i];
            m_bitCount += 8;
            while (m_bitCount >= m_codeSize && !m_ended) {
                m_bitCount -= m_codeSize;
                Code((m_bits >> m_bitCount) & ((1u << m_codeSize) - 1));
                m_bits &= (1u << m_bitCount) - 1;
            }
        }
        Flush();
    }

    void finish() override
    {
        Flush();
        FinishNext();
    }

private:
    static constexpr unsigned kClear = 256;
    static constexpr unsigned kEnd = 257;
    static constexpr unsigned kFirstEntry = 258;
    static constexpr unsigned kTableSize = 4096;

    [[noreturn]] static void Broken(const char* why) { Fail(std::string("flux LZW stricat: ") + why); }

    unsigned Length(unsigned code) const { return code < 256 ? 1 : m_length[code]; }
    unsigned char First(unsigned code) const { return code < 256 ? static_cast<unsigned char>(code) : m_first[code]; }

    void Code(unsigned code)
    {
        if (code == kClear) {
            m_next = kFirstEntry;
            m_codeSize = 9;
            m_last = kClear;
            return;
        }
        if (code == kEnd) {
            m_ended = true;
            return;
        }
        if (m_last != kClear) {
            // The new entry: the last string and the first byte of this one (of the last one when
            // this code is the entry being made).
            if (code > m_next)
                Broken("cod necunoscut");
            if (m_next == kTableSize)
                Broken("tabel plin");
            const unsigned char next = code == m_next ? First(m_last) : First(code);
            m_prefix[m_next] = static_cast<uint16_t>(m_last);
            m_suffix[m_next] = next;
            m_first[m_next] = First(m_last);
            m_length[m_next] = static_cast<uint16_t>(Length(m_last) + 1);
            const unsigned added = m_next++;
            if (added + m_early == 511 || added + m_early == 1023 || added + m_early == 2047)
                ++m_codeSize;
        }
        if (code >= m_next)
            Broken("cod necunoscut");
        unsigned char string[kTableSize];
        const unsigned length = Length(code);
        unsigned at = code;
        for (unsigned i = length; i-- > 0;) {
            if (at < 256) {
                string[i] = static_cast<unsigned char>(at);
            } else {
                string[i] = m_suffix[at];
                at = m_prefix[at];
            }
        }
        PutBytes(string, length);
        m_last = code;
    }

    const unsigned m_early;
    uint32_t m_bits = 0;
    unsigned m_bitCount = 0;
    unsigned m_codeSize = 9;
    unsigned m_next = kFirstEntry;
    unsigned m_last = kClear;
    bool m_ended = false;
    std::vector<uint16_t> m_prefix = std::vector<uint16_t>(kTableSize);
    std::vector<unsigned char> m_suffix = std::vector<unsigned char>(kTableSize);
    std::vector<unsigned char> m_first = std::vector<unsigned char>(kTableSize);
    std::vector<uint16_t> m_length = std::vector<uint16_t>(kTableSize);
};

class RunLengthStep final : public ChunkedStep
{
public:
    explicit RunLengthStep(Pipeline* next) : ChunkedStep("runlength", next) {}

    void write(const unsigned char* data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_ended; ++i) {
            const unsigned char c = data[i];
            if (m_copy > 0) {
                PutBytes(&c, 1);
                --m_copy;
            } else if (m_repeat > 0) {
                PutRepeated(c, m_repeat);
                m_repeat = 0;
            } else if (c < 128) {
                m_copy = c + 1u;
            } else if (c > 128) {
                m_repeat = 257u - c;
            } else {
                m_ended = true;
            }
        }
        Flush();
    }

    void finish() override
    {
        Flush();
        FinishNext();
    }

private:
    unsigned m_copy = 0;
    unsigned m_repeat = 0;
    bool m_ended = false;
};

class AsciiHexStep final : public ChunkedStep
{
public:
    explicit AsciiHexStep(Pipeline* next) : ChunkedStep("asciihex", next) {}

    void write(const unsigned char* data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_ended; ++i) {
            const unsigned char c = data[i];
            if (c == '>') {
                m_ended = true;
                continue;
            }
            if (IsBlank(c))
                continue;
            int value = -1;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                Fail("flux ASCIIHex stricat");
            if (m_high < 0) {
                m_high = value;
            } else {
                const auto byte = static_cast<unsigned char>(m_high << 4 | value);
                PutBytes(&byte, 1);
                m_high = -1;
            }
        }
        Flush();
    }

    void finish() override
    {
        // A last digit alone stands for its high half.
        if (m_high >= 0) {
            const auto byte = static_cast<unsigned char>(m_high << 4);
            PutBytes(&byte, 1);
            m_high = -1;
        }
        Flush();
        FinishNext();
    }

private:
    int m_high = -1;
    bool m_ended = false;
};

class Ascii85Step final : public ChunkedStep
{
public:
    explicit Ascii85Step(Pipeline* next) : ChunkedStep("ascii85", next) {}

    void write(const unsigned char* data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_ended; ++i) {
            const unsigned char c = data[i];
            if (m_tilde) {
                if (c != '>')
                    Broken();
                m_ended = true;
            } else if (IsBlank(c)) {
                continue;
            } else if (c == '~') {
                m_tilde = true;
            } else if (c == 'z') {
                if (m_count != 0)
                    Broken();
                PutRepeated(0, 4);
            } else if (c < '!' || c > 'u') {
                Broken();
            } else {
                m_group[m_count++] = c - '!';
                if (m_count == 5)
                    PutGroup();
            }
        }
        Flush();
    }

    void finish() override
    {
        // A last group of n characters, filled up with the highest digit, stands for n - 1 bytes.
        if (m_count > 0)
            PutGroup();
        Flush();
        FinishNext();
    }

private:
    [[noreturn]] static void Broken() { Fail("flux ASCII85 stricat"); }

    void PutGroup()
    {
        const unsigned count = std::exchange(m_count, 0u);
        uint64_t value = 0;
        for (unsigned i = 0; i < 5; ++i)
            value = value * 85 + (i < count ? m_group[i] : 84u);
        if (value > std::numeric_limits<uint32_t>::max())
            Broken();
        const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        PutBytes(bytes, count - 1);
    }

    unsigned m_group[5] = {};
    unsigned m_count = 0;
    bool m_tilde = false;
    bool m_ended = false;
};

// The bytes of one row of `columns` pixels of `colors` samples of `bits` bits, and of one pixel;
// throws when the parameters make no row, or one past the cap of the budget.
uint64_t RowBytes(int columns, int colors, int bits, uint64_t& pixelBytes)
{
    if (columns < 1 || colors < 1 || !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16))
        Fail("parametri de predictor gresiti");
    const uint64_t pixelBits = uint64_t(colors) * uint64_t(bits);
    pixelBytes = (pixelBits + 7) / 8;
    const uint64_t row = uint64_t(columns) > (std::numeric_limits<uint64_t>::max() - 7) / pixelBits
                             ? std::numeric_limits<uint64_t>::max()
                             : (pixelBits * uint64_t(columns) + 7) / 8;
    if (t_budget)
        t_budget->CheckRow(row);
    if (row >= std::numeric_limits<unsigned>::max())
        Fail("parametri de predictor gresiti");
    return row;
}

// A predictor's step: the input gathered row by row into `m_current`, each whole row handed to
// Row(), which leaves `m_current` zeroed for the next one. A row cut short at the end is completed
// with zeros, as qpdf completes it.
class RowStep : public Step
{
public:
    RowStep(const char* name, Pipeline* next, size_t inputRow)
        : Step(name, next, false), m_current(inputRow, 0), m_inputRow(inputRow)
    {
    }

    void write(const unsigned char* data, size_t size) override
    {
        while (size > 0) {
            const size_t part = std::min(size, m_inputRow - m_used);
            std::memcpy(m_current.data() + m_used, data, part);
            m_used += part;
            data += part;
            size -= part;
            if (m_used == m_inputRow) {
                Row();
                m_used = 0;
            }
        }
    }

    void finish() override
    {
        if (m_used > 0) {
            Row();
            m_used = 0;
        }
        FinishNext();
    }

protected:
    virtual void Row() = 0;

    std::vector<unsigned char> m_current;

private:
    const size_t m_inputRow;
    size_t m_used = 0;
};

uint64_t RowBytes(int columns, int colors, int bits)
{
    uint64_t pixel = 0;
    return RowBytes(columns, colors, bits, pixel);
}

// The PNG predictors: each row comes after a byte naming how it was predicted from the row above
// and the bytes to its left.
class PngStep final : public RowStep
{
public:
    PngStep(Pipeline* next, int columns, int colors, int bits)
        : RowStep("png", next, size_t(RowBytes(columns, colors, bits)) + 1),
          m_row(size_t(RowBytes(columns, colors, bits, m_pixel))), m_above(m_row + 1, 0)
    {
    }

private:
    void Row() override
    {
        unsigned char* row = m_current.data() + 1;
        const unsigned char* above = m_above.data() + 1;
        const size_t pixel = size_t(m_pixel);
        switch (m_current[0]) {
        case 1:
            for (size_t i = pixel; i < m_row; ++i)
                row[i] = static_cast<unsigned char>(row[i] + row[i - pixel]);
            break;
        case 2:
            for (size_t i = 0; i < m_row; ++i)
                row[i] = static_cast<unsigned char>(row[i] + above[i]);
            break;
        case 3:
            for (size_t i = 0; i < m_row; ++i) {
                const int left = i >= pixel ? row[i - pixel] : 0;
                row[i] = static_cast<unsigned char>(row[i] + (left + above[i]) / 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < m_row; ++i) {
                const int left = i >= pixel ? row[i - pixel] : 0;
                const int upperLeft = i >= pixel ? above[i - pixel] : 0;
                const int guess = left + above[i] - upperLeft;
                const int toLeft = std::abs(guess - left);
                const int toAbove = std::abs(guess - above[i]);
                const int toUpperLeft = std::abs(guess - upperLeft);
                const int predicted = toLeft <= toAbove && toLeft <= toUpperLeft ? left
                                      : toAbove <= toUpperLeft                   ? above[i]
                                                                                 : upperLeft;
                row[i] = static_cast<unsigned char>(row[i] + predicted);
            }
            break;
        default: // 0, and kinds PNG does not have: the bytes as they are
            break;
        }
        Put(row, m_row);
        std::swap(m_current, m_above);
        std::fill(m_current.begin(), m_current.end(), 0);
    }

    uint64_t m_pixel; // set by the row's size, before it
    const size_t m_row;
    std::vector<unsigned char> m_above;
};

// The TIFF predictor: each sample is stored as its difference from the same sample of the pixel to
// its left.
class TiffStep final : public RowStep
{
public:
    TiffStep(Pipeline* next, int columns, int colors, int bits)
        : RowStep("tiff", next, size_t(RowBytes(columns, colors, bits))),
          m_samples(uint64_t(columns) * uint64_t(colors)), m_colors(unsigned(colors)), m_bits(unsigned(bits)),
          m_row(m_current.size())
    {
    }

private:
    unsigned Sample(uint64_t index) const
    {
        if (m_bits == 16)
            return unsigned(m_current[2 * index]) << 8 | m_current[2 * index + 1];
        const uint64_t bit = index * m_bits;
        const unsigned shift = 8 - m_bits - unsigned(bit % 8);
        return (m_current[bit / 8] >> shift) & ((1u << m_bits) - 1);
    }

    void SetSample(uint64_t index, unsigned value)
    {
        if (m_bits == 16) {
            m_current[2 * index] = static_cast<unsigned char>(value >> 8);
            m_current[2 * index + 1] = static_cast<unsigned char>(value);
            return;
        }
        const uint64_t bit = index * m_bits;
        const unsigned shift = 8 - m_bits - unsigned(bit % 8);
        const unsigned mask = ((1u << m_bits) - 1) << shift;
        unsigned char& byte = m_current[bit / 8];
        byte = static_cast<unsigned char>((byte & ~mask) | ((value << shift) & mask));
    }

    void Row() override
    {
        if (m_bits == 8) {
            for (size_t i = m_colors; i < m_row; ++i)
                m_current[i] = static_cast<unsigned char>(m_current[i] + m_current[i - m_colors]);
        } else {
            for (uint64_t i = m_colors; i < m_samples; ++i)
                SetSample(i, Sample(i) + Sample(i - m_colors));
        }
        Put(m_current.data(), m_row);
        std::fill(m_current.begin(), m_current.end(), 0);
    }

    const uint64_t m_samples;
    const unsigned m_colors;
    const unsigned m_bits;
    const size_t m_row;
};

// One filter of a stream, made by qpdf for each stream it decodes; it owns the steps it hands out.
class BoundedFilter final : public QPDFStreamFilter
{
public:
    enum class Kind
    {
        Flate,
        Lzw,
        RunLength,
        AsciiHex,
        Ascii85,
    };

    explicit BoundedFilter(Kind kind) : m_kind(kind) {}

    // The parameters qpdf's own filters take: a predictor for Flate and LZW, the code change for
    // LZW; none for the others. Anything else leaves the stream undecoded, as with qpdf.
    bool setDecodeParms(QPDFObjectHandle parms) override
    {
        if (parms.isNull())
            return true;
        if ((m_kind != Kind::Flate && m_kind != Kind::Lzw) || !parms.isDictionary())
            return false;
        for (auto [key, value] : parms.ditems()) {
            const bool number =
                key == "/Predictor" || key == "/Columns" || key == "/Colors" || key == "/BitsPerComponent";
            if (!number && !(m_kind == Kind::Lzw && key == "/EarlyChange"))
                continue;
            if (!value.isInteger())
                return false;
            const int given = value.getIntValueAsInt();
            if (key == "/Predictor")
                m_predictor = given;
            else if (key == "/Columns")
                m_columns = given;
            else if (key == "/Colors")
                m_colors = given;
            else if (key == "/BitsPerComponent")
                m_bits = given;
            else if (given == 0 || given == 1)
                m_earlyChange = given == 1;
            else
                return false;
        }
        if (!(m_predictor == 1 || m_predictor == 2 || (m_predictor >= 10 && m_predictor <= 15)))
            return false;
        return m_predictor == 1 || m_columns != 0;
    }

    Pipeline* getDecodePipeline(Pipeline* next) override
    {
        if (m_predictor >= 10)
            next = Keep(std::make_unique<PngStep>(next, m_columns, m_colors, m_bits));
        else if (m_predictor == 2)
            next = Keep(std::make_unique<TiffStep>(next, m_columns, m_colors, m_bits));
        switch (m_kind) {
        case Kind::Flate:
            return Keep(std::make_unique<InflateStep>(next));
        case Kind::Lzw:
            return Keep(std::make_unique<LzwStep>(next, m_earlyChange));
        case Kind::RunLength:
            return Keep(std::make_unique<RunLengthStep>(next));
        case Kind::AsciiHex:
            return Keep(std::make_unique<AsciiHexStep>(next));
        case Kind::Ascii85:
            return Keep(std::make_unique<Ascii85Step>(next));
        }
        return nullptr;
    }

    // RunLength is for particular data: qpdf's writer leaves it as it is, as with its own filter.
    bool isSpecializedCompression() override { return m_kind == Kind::RunLength; }
    bool isLossyCompression() override { return false; }

private:
    Pipeline* Keep(std::unique_ptr<Pipeline> step)
    {
        m_steps.push_back(std::move(step));
        return m_steps.back().get();
    }

    const Kind m_kind;
    int m_predictor = 1;
    int m_columns = 0;
    int m_colors = 1;
    int m_bits = 8;
    bool m_earlyChange = true;
    std::vector<std::unique_ptr<Pipeline>> m_steps;
};

} // namespace

void PdfDecodeBudget::Count(const unsigned char* data, uint64_t size, uint64_t stepBytes)
{
    if (!m_refusal.empty())
        throw PdfLimitExceeded(m_refusal);
    if (stepBytes > PdfLimits::kStreamBytes)
        Refuse("flux prea mare la decodare (peste " + SizeText(PdfLimits::kStreamBytes) + ")");
    m_decoded += size;
    if (m_decoded > PdfLimits::kDocumentBytes)
        Refuse("prea multe date de decodat in document (peste " + SizeText(PdfLimits::kDocumentBytes) + ")");
    if (m_phase == Phase::Structure)
        CountStructure(data, size);
}

void PdfDecodeBudget::CountRead(const unsigned char* data, uint64_t size)
{
    if (!m_refusal.empty())
        throw PdfLimitExceeded(m_refusal);
    if (m_phase == Phase::Structure)
        CountStructure(data, size);
}

void PdfDecodeBudget::CountStructure(const unsigned char* data, uint64_t size)
{
    m_structure += size;
    if (m_structure > PdfLimits::kStructureBytes)
        Refuse("structura documentului prea mare (peste " + SizeText(PdfLimits::kStructureBytes) + ")");
    if (!data) {
        // At most an item every other byte.
        m_items += (size + 1) / 2;
    } else {
        // An item: a run of regular characters (a number, a keyword, a name after its slash), or
        // the opening of an array, a dictionary or a hexadecimal string.
        for (uint64_t i = 0; i < size; ++i) {
            const unsigned char c = data[i];
            const bool delimiter = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
                                   c == '}' || c == '/' || c == '%';
            const bool regular = !delimiter && !IsBlank(c);
            if ((regular && m_between) || c == '[' || c == '<')
                ++m_items;
            m_between = !regular;
        }
    }
    if (m_items > PdfLimits::kStructureItems)
        Refuse("structura documentului prea mare (peste " + std::to_string(PdfLimits::kStructureItems) +
               " de elemente)");
}

void PdfDecodeBudget::CheckRow(uint64_t bytes)
{
    if (!m_refusal.empty())
        throw PdfLimitExceeded(m_refusal);
    if (bytes > PdfLimits::kRowBytes)
        Refuse("rand de imagine prea lung la decodare (peste " + SizeText(PdfLimits::kRowBytes) + ")");
}

void PdfDecodeBudget::NoteBroken(const std::string& why)
{
    if (m_broken.empty())
        m_broken = why;
}

void PdfDecodeBudget::Refuse(std::string reason)
{
    m_refusal = std::move(reason);
    throw PdfLimitExceeded(m_refusal);
}

PdfDecodeScope::PdfDecodeScope(PdfDecodeBudget& budget) : m_outer(std::exchange(t_budget, &budget)) {}

PdfDecodeScope::~PdfDecodeScope()
{
    t_budget = m_outer;
}

void InstallBoundedPdfFilters()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        const auto install = [](const char* name, BoundedFilter::Kind kind) {
            QPDF::registerStreamFilter(name, [kind] { return std::make_shared<BoundedFilter>(kind); });
        };
        install("/FlateDecode", BoundedFilter::Kind::Flate);
        install("/LZWDecode", BoundedFilter::Kind::Lzw);
        install("/RunLengthDecode", BoundedFilter::Kind::RunLength);
        install("/ASCIIHexDecode", BoundedFilter::Kind::AsciiHex);
        install("/ASCII85Decode", BoundedFilter::Kind::Ascii85);
    });
}
