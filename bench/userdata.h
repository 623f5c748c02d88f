#pragma once

#include <QString>
#include <QStringList>

// Partner names as users' lists hold them: two in five with Romanian diacritics (ă â î ș ț, in
// both cases), some long, all different by a number. The benchmarks' lists also mark one row in
// 67 (1.5 %) deleted.
inline QString BenchPartnerName(qint64 i)
{
    static const QStringList withDiacritics = {
        QStringLiteral("Ștefănescu & Asociații Construcții Industriale"),
        QStringLiteral("Țesătoria Bârlădeană"),
        QStringLiteral("Întreprinderea de Prelucrare a Lemnului și Mobilă Târgu Mureș"),
        QStringLiteral("Brânzeturi Câmpulung Moldovenesc"),
        QStringLiteral("Societatea Comercială Mărășești Transport Internațional"),
        QStringLiteral("Fabrica de Pâine Sfântu Gheorghe"),
        QStringLiteral("ȚIRIAC ȘI FIII DISTRIBUȚIE"),
        QStringLiteral("Agenția de Turism Călătorii Românești"),
    };
    static const QStringList plain = {
        QStringLiteral("Client"),
        QStringLiteral("Distributie Materiale Constructii Nord Vest"),
        QStringLiteral("Alpha Logistic Solutions Romania"),
        QStringLiteral("Consultanta Fiscala si Contabilitate Expert Audit Financiar Bucuresti Sector Unu"),
        QStringLiteral("Transporturi Rapide"),
        QStringLiteral("MEGA IMPEX"),
    };
    const QString& base =
        i % 5 < 2 ? withDiacritics.at(int((i / 5) % withDiacritics.size())) : plain.at(int((i / 5) % plain.size()));
    return QStringLiteral("%1 %2 %3")
        .arg(base)
        .arg(i % 997)
        .arg(i % 3 == 0 ? QStringLiteral("SA") : QStringLiteral("SRL"));
}

// Whether the benchmarks' row `i` is a deleted one.
inline bool BenchRowDeleted(qint64 i)
{
    return i % 67 == 33;
}
