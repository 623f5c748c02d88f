#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

class Database;
class Dataset;
class PackedRow;

// What the spreadsheet writers tell apart in a field.
enum class FieldKind
{
    Float, // floating-point (REAL, NUMERIC, DECIMAL, ... and numeric expressions)
    Int32,
    Int64,
    Text,
    Blob, // taken to hold a picture
};

struct SheetField
{
    QString name;
    QString label; // the header of the data-only export; the name when empty
    FieldKind kind = FieldKind::Text;

    QString DisplayName() const { return label.isEmpty() ? name : label; }
};

// A cell as its source holds it in memory, read without a QVariant. The bytes of a text stay the
// source's: valid until the source moves to another row.
struct SheetCell
{
    enum class Kind
    {
        Value, // not held so: read it through SheetRows::Value
        Null,
        Int,   // `integer`
        Real,  // `real`
        Ascii, // `bytes`: ASCII characters
        Utf8,  // `bytes`: UTF-8 with other characters too (not checked)
    };
    Kind kind = Kind::Value;
    qint64 integer = 0;
    double real = 0;
    const char* bytes = nullptr;
    qsizetype size = 0;
};

// Rows of cells for the spreadsheet writers, read forward once. The writers never keep more
// than the current row, so a source may produce its rows on the fly.
class SheetRows
{
public:
    virtual ~SheetRows() = default;
    virtual const std::vector<SheetField>& Fields() const = 0;
    // The number of rows NextRow will give (for the progress bar).
    virtual qint64 RowCount() const = 0;
    // Moves to the next row (the first row on the first call); false past the last one.
    virtual bool NextRow() = 0;
    // The current row's value of field `field` (a null QVariant for NULL).
    virtual QVariant Value(int field) const = 0;
    // The same value where the source holds it as plain data (a writer of 100,000 rows then
    // makes no QVariant and no QString per cell); Kind::Value for the rest. Equal to Value: an
    // Int is a qint64, a Real a double, a text the QString of its bytes.
    virtual SheetCell Cell(int field) const
    {
        Q_UNUSED(field);
        return {};
    }
};

// Progress of a writer's row loop: Start before the first row, Step after each row, Finish
// once the rows are written (not called when the loop ends by an error).
class RowProgress
{
public:
    virtual ~RowProgress() = default;
    virtual void Start(qint64 rowCount) = 0;
    virtual void Step() = 0;
    virtual void Finish() {}
};

// Rows held in memory.
class VectorRows : public SheetRows
{
public:
    VectorRows(std::vector<SheetField> fields, std::vector<std::vector<QVariant>> rows);
    const std::vector<SheetField>& Fields() const override { return m_fields; }
    qint64 RowCount() const override { return qint64(m_rows.size()); }
    bool NextRow() override;
    QVariant Value(int field) const override;

private:
    std::vector<SheetField> m_fields;
    std::vector<std::vector<QVariant>> m_rows;
    qint64 m_current = -1;
};

// The visible rows of a dataset (its filter and order applied), read by position: the dataset's
// current row does not move, so a grid showing it does not follow the export.
class DatasetRows : public SheetRows
{
public:
    // `fieldNames` empty: every field of the dataset. A name the dataset lacks raises DbError.
    // The kinds come from the declared column types of the dataset's statement; a column
    // without one (an expression) is Float when all its values are numbers, else Text.
    DatasetRows(Database& db, Dataset& dataset, const QStringList& fieldNames = {});
    const std::vector<SheetField>& Fields() const override { return m_fields; }
    qint64 RowCount() const override;
    bool NextRow() override;
    QVariant Value(int field) const override;
    SheetCell Cell(int field) const override;

    // Labels for the header of the data-only export, by field name.
    void SetLabel(const QString& fieldName, const QString& label);

private:
    Dataset& m_dataset;
    std::vector<SheetField> m_fields;
    std::vector<int> m_columns;
    int m_row = -1;
    const PackedRow* m_listed = nullptr; // the current row's cells, when the list gives them
};

// The kind of a declared SQLite column type; `known` is false for an empty type.
FieldKind KindOfDeclaredType(const QString& declaredType, bool* known = nullptr);

// A field's value as text: "" for NULL, numbers with "." and up to 15 significant digits
// (a whole number without decimals), texts as they are.
QString FieldText(const QVariant& value, FieldKind kind);

// True when `text` reads as a number: optional blanks, optional sign, digits with at most one
// ".", an optional exponent, optional blanks; at least one digit; a finite double. Texts with
// more than 15 significant digits are refused: a spreadsheet number would lose the rest.
bool ConvertsToNumber(const QString& text);
// The same for a text of `size` ASCII characters.
bool ConvertsToNumber(const char* text, qsizetype size);

// How a column of a spreadsheet shows the numbers in it, the same for each of its cells (the
// column's default cell style): as the reader's general format shows them, whole (codes and
// counts: never in exponent form) or with two decimals (amounts: 0.00, 1500.00, 0.50). A Text
// column holds identifiers: its cells are texts whatever they read as.
enum class OdsNumberFormat
{
    General,
    Whole,
    Amount,
    Text,
};

// True when `text` is a number written exactly as a reader shows that number in a column of
// `format`, so that a number cell shows what the text shows: "-12.5", "1500" and "0.5" in the
// general format, "1500" whole, "1500.00" with two decimals; at most 15 digits. Any other text
// that reads as a number ("1.50", "+5", " 7", "-0", ".5", "0012345", "1E3") stays a text.
bool ShowsAsWritten(const char* text, qsizetype size, OdsNumberFormat format);
bool ShowsAsWritten(const QString& text, OdsNumberFormat format);
