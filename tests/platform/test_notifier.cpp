// Notifications fall back to what the window shows when the desktop has no notification service.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notifier.h"
#include "support/qtprint.h"

namespace {

class RecordingFallback : public NotificationFallback
{
public:
    void Show(const QString& caption, const QString& message) override { shown.emplace_back(caption, message); }
    std::vector<std::pair<QString, QString>> shown;
};

} // namespace

// The fallback gets the title and, where one is given, the text meant for it.
TEST(Notifier, WithoutTheServiceTheFallbackShowsTheMessage)
{
    RecordingFallback fallback;
    Notifier notifier(fallback);
    if (notifier.ServiceAvailable())
        GTEST_SKIP() << "a desktop notification service answers on this session bus";
    notifier.Notify(QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!"), QStringLiteral("Fisier respins"),
                    QStringLiteral("Eroare!!!\nFisier respins"));
    notifier.Notify(QStringLiteral("Facturi primite SPV"), QStringLiteral("Facturi primite SPV"),
                    QStringLiteral("Aveti 2 facturi noi de la furnizori"));
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\nFisier respins")},
        {QStringLiteral("Facturi primite SPV"), QStringLiteral("Aveti 2 facturi noi de la furnizori")}};
    EXPECT_EQ(fallback.shown, expected);
}
