/*
 * Supplies a fixed table of installations and loads one row of it, with the brand's offer, into
 * the shared globals.
 */
#include "support/InstalledStates.h"

namespace {

const char* const Names[VersionedProductCount] = {"Show Run", "Desk", "Desk Two", "Pixel", "Air", "Visual"};
const QString V = QStringLiteral("2.2");
const QString None;

}  // namespace

bool InstalledState::earlier() const
{
    for (const QString& version : installed) {
        if (!version.isEmpty())
            return true;
    }
    return false;
}

const QList<InstalledState>& InstalledStates()
{
    // Built at the first call and kept for the program's life, so the returned reference stays
    // valid; the last row holds 2.1 against the offered 2.2 in its third place.
    static const QList<InstalledState> states = {
        {"nothing", {None, None, None, None, None, None}, DefaultProducts, 0},
        {"Default", {V, None, V, V, None, None}, DefaultProducts, DefaultProducts},
        {"all", {V, V, V, V, V, V}, 0x7f, 0x7f},
        {"one outdated", {V, None, QStringLiteral("2.1"), V, None, None}, DefaultProducts, DefaultProducts},
    };
    return states;
}

void ApplyInstalledState(const InstalledState& state)
{
    // The loop appends, so a second call without this would list twelve names instead of six.
    ProductNames.clear();
    for (int p = 0; p < VersionedProductCount; ++p) {
        OfferedName[p] = QString::fromUtf8(Names[p]);
        ProductNames << OfferedName[p];
        RemoteVersion[p] = V;
        InstalledVersion[p] = state.installed[p];
        DefaultOn[p] = p == Showrun || p == Consola2 || p == Brixel;
    }
    OfferedName[Unitool] = QStringLiteral("Uni Tool");
    for (int o = 0; o < OptionCount; ++o)
        OptionOffered[o] = true;
}
