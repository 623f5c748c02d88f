/*
 * Keeps the four declaration kinds in one fixed table whose index equals each entry's `tip`, and
 * answers every lookup (by kind, by list object, by request name) from that table.
 */
#include "etransport/kinds.h"

namespace {
const TransportKind kKinds[kTransportKindCount] = {
    {0, "Notificari", "Notificari", "Notificare_eTransport", &Tdm::qAvize},
    {1, "Corectii", "Corectii", "Corectie_eTransport", &Tdm::qAvizeCorectii},
    {2, "Stergeri", "Stergeri", "Stergere_eTransport", &Tdm::qAvizeStergeri},
    {3, "ModVehicul", "Modificari vehicul", "Modificare_Vehicul_eTransport", &Tdm::qAvizeMod},
};
} // namespace

const TransportKind& TransportKindAt(int tip)
{
    // Any tip outside 0..3, such as 7 or -1, yields the notification kind instead of reading past
    // the table.
    return kKinds[tip >= 0 && tip < kTransportKindCount ? tip : 0];
}

Dataset& DeclarationList(Tdm& dm, int tip)
{
    return dm.*(TransportKindAt(tip).list);
}

int DeclarationKindOf(const Tdm& dm, const Dataset& list)
{
    for (const TransportKind& kind : kKinds) {
        // Lists are matched by address, so only the data module's own dataset objects are
        // recognised.
        if (&(dm.*(kind.list)) == &list)
            return kind.tip;
    }
    return -1;
}

int TransportKindForRequest(const QString& line)
{
    for (const TransportKind& kind : kKinds) {
        if (line == QLatin1String(kind.requestName))
            return kind.tip;
    }
    return -1;
}
