// A program that runs one spreadsheet export over the data root it is given and never ends it by
// itself: the tests of what a killed export leaves behind kill it half-way.
//   ods_export_child <data root> <target.ods>
// It prints "exporting" once the export has begun writing its rows, then writes rows slowly.
#include <cstdio>
#include <thread>

#include <QGuiApplication>

#include "documents/ods.h"
#include "documents/sheet.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"

namespace {

class EndlessRows : public SheetRows
{
public:
    EndlessRows()
    {
        m_fields.push_back({QStringLiteral("numar_f"), {}, FieldKind::Text});
        m_fields.push_back({QStringLiteral("partener"), {}, FieldKind::Text});
        m_fields.push_back({QStringLiteral("total0"), {}, FieldKind::Float});
    }
    const std::vector<SheetField>& Fields() const override { return m_fields; }
    qint64 RowCount() const override { return 1000000000; }
    bool NextRow() override
    {
        if (++m_row == 0) {
            std::printf("exporting\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    QVariant Value(int field) const override
    {
        switch (field) {
        case 0:
            return QStringLiteral("FCT-2026-%1").arg(m_row, 10, 10, QLatin1Char('0'));
        case 1:
            return QStringLiteral("Întreprinderea Ștefănești de Construcții și Montaj SRL");
        default:
            return 1234567890.25;
        }
    }

private:
    std::vector<SheetField> m_fields;
    qint64 m_row = -1;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3)
        return 2;
    RecordingShell shell;
    Tdm dm({}, shell, QString::fromLocal8Bit(argv[1]));
    EndlessRows rows;
    ExportRowsToOds(dm, QString::fromLocal8Bit(argv[2]), &rows,
                    {QStringLiteral("Numar"), QStringLiteral("Partener"), QStringLiteral("Total")}, nullptr);
    return 1;
}
