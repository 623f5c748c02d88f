#include "app/programicon.h"

#include <algorithm>
#include <iterator>

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QResource>

#include "app/pngimage.h"

namespace {

// The program's icon, each size decoded by libpng (which Qt uses already) straight from the
// resources when it is first asked for: Qt's image reader would first list every picture plugin
// installed, and a start with nobody to draw the icon for (no window manager, no tray yet) decodes
// none.
class ProgramIconEngine final : public QIconEngine
{
public:
    QList<QSize> availableSizes(QIcon::Mode = QIcon::Normal, QIcon::State = QIcon::Off) override
    {
        QList<QSize> sizes;
        for (const int side : kSides)
            sizes << QSize(side, side);
        return sizes;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = Side(size);
        return QSize(side, side).scaled(size, Qt::KeepAspectRatio);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = Side(size);
        QPixmap& decoded = m_decoded[side];
        if (decoded.isNull()) {
            QImage image = DecodePng(QResource(QStringLiteral(":/icons/tivra-%1.png").arg(side)).uncompressedData());
            if (!image.isNull())
                decoded = QPixmap::fromImage(std::move(image));
        }
        if (decoded.isNull() || decoded.size() == size)
            return decoded;
        return decoded.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QIconEngine* clone() const override { return new ProgramIconEngine(*this); }
    QString key() const override { return QStringLiteral("tivra-program-icon"); }

private:
    static constexpr int kSides[] = {16, 32, 48, 64, 128, 256};
    // The smallest size at least as large as asked for, else the largest.
    static int Side(const QSize& size)
    {
        const int wanted = std::max(size.width(), size.height());
        for (const int side : kSides)
            if (side >= wanted)
                return side;
        return kSides[std::size(kSides) - 1];
    }
    QHash<int, QPixmap> m_decoded;
};

} // namespace

QIcon ProgramIcon()
{
    return QIcon(new ProgramIconEngine);
}

void SetProgramIcon()
{
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(ProgramIcon());
}
