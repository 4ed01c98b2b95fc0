/*
 * Decides which products and options an installer run proposes, shows and carries out. Offers and
 * OffersOption gate the rest: a shared name or flag must be set and the callback given to the
 * constructor must agree. Select turns the installed and remote versions into a proposal for one
 * kind of run, and Apply writes a selection back to the shared state. That state is read afresh on
 * each call, so names and versions must be filled in first.
 */
#include "config/CSelectionRule.h"

#include <algorithm>
#include <iterator>
#include <utility>

// Options do not count: a selection holding just the manuals gives false.
bool CSelection::AnyProduct() const
{
    for (bool selected : products) {
        if (selected)
            return true;
    }
    return false;
}

bool CSelection::operator==(const CSelection& other) const
{
    return std::equal(std::begin(products), std::end(products), std::begin(other.products))
           && std::equal(std::begin(options), std::end(options), std::begin(other.options));
}

CSelectionRule::CSelectionRule(Installs installsProduct, Installs installsOption, bool earlierInstallation)
    : m_installsProduct(std::move(installsProduct)),
      m_installsOption(std::move(installsOption)),
      m_earlierInstallation(earlierInstallation)
{
}

bool CSelectionRule::Offers(int product) const
{
    return !OfferedName[product].isEmpty() && m_installsProduct(product);
}

bool CSelectionRule::OffersOption(int option) const
{
    return OptionOffered[option] && m_installsOption(option);
}

bool CSelectionRule::IsInstalled(int product) const
{
    // A product that is not offered counts as not installed, even when a version is recorded for
    // it.
    if (!Offers(product))
        return false;
    // Unitool is judged by the suite as a whole: an earlier installation or one recorded product
    // version is enough.
    if (product == Unitool)
        return !NothingInstalled();
    return !InstalledVersion[product].isEmpty();
}

bool CSelectionRule::HasUpdate(int product) const
{
    // Versions are compared for difference, not order: 2.1 installed against 2.0 remote is also an
    // update. An empty remote version means no update.
    return product < VersionedProductCount && IsInstalled(product) && !RemoteVersion[product].isEmpty()
           && InstalledVersion[product] != RemoteVersion[product];
}

bool CSelectionRule::NothingInstalled() const
{
    if (m_earlierInstallation)
        return false;
    // Looks at the recorded versions without asking Offers, so a product no longer offered still
    // counts.
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (!InstalledVersion[p].isEmpty())
            return false;
    }
    return true;
}

CSelection CSelectionRule::Select(RunKind kind) const
{
    CSelection selection;
    const bool first = NothingInstalled();
    for (int p = 0; p < ProductCount; ++p) {
        if (!Offers(p))
            continue;
        const bool inDefault = p == Unitool || DefaultOn[p];
        switch (kind) {
        case RunKind::Default: selection.products[p] = inDefault; break;
        // Once something is installed the defaults drop out, so a custom run then starts from the
        // installed products alone.
        case RunKind::Custom: selection.products[p] = IsInstalled(p) || (first && inDefault); break;
        case RunKind::Uninstall: selection.products[p] = IsInstalled(p); break;
        case RunKind::Update: selection.products[p] = HasUpdate(p); break;
        }
    }
    for (int o = 0; o < OptionCount; ++o) {
        if (!OffersOption(o))
            continue;
        switch (kind) {
        case RunKind::Default: selection.options[o] = true; break;
        case RunKind::Custom:
            // The drivers are proposed on a first installation only.
            selection.options[o] = o == Manuals || o == Profiles || !m_earlierInstallation;
            break;
        case RunKind::Uninstall:
        case RunKind::Update:
            // An update renews the applications only; a removal takes what is there.
            break;
        }
    }
    return selection;
}

QString CSelectionRule::VersionText(int product, const QString& upToDate) const
{
    const QString& remote = RemoteVersion[product];
    const QString& installed = InstalledVersion[product];
    if (product == Unitool || !IsInstalled(product))
        return remote;
    if (remote.isEmpty())
        return installed;
    // The two-argument arg() fills both places in one pass, so a percent sign in a version is not
    // taken for a place marker.
    if (installed == remote)
        return QStringLiteral("%1, %2").arg(remote, upToDate);
    return QStringLiteral("%1 \u2192 %2").arg(installed, remote);
}

void CSelectionRule::Apply(const CSelection& selection, RunKind kind) const
{
    // A removal ignores the selection, names each offered product and leaves AppsSelected and the
    // options as they were.
    if (kind == RunKind::Uninstall) {
        for (int p = 0; p < ProductCount; ++p)
            SelectedName[p] = OfferedName[p];
        return;
    }
    AppsSelected = false;
    for (int p = 0; p < ProductCount; ++p) {
        // Offers is asked again because the selection may not come from Select.
        const bool selected = selection.products[p] && Offers(p);
        SelectedName[p] = selected ? OfferedName[p] : QString();
        AppsSelected = AppsSelected || selected;
    }
    // A typical installation always brings the shared parts of the suite.
    if (kind == RunKind::Default)
        AppsSelected = true;
    for (int o = 0; o < OptionCount; ++o)
        OptionSelected[o] = selection.options[o] && OffersOption(o);
}

QStringList CSelectionRule::ProductNamesOf(const CSelection& selection) const
{
    QStringList names;
    for (int p = 0; p < ProductCount; ++p) {
        if (selection.products[p] && Offers(p))
            names << OfferedName[p];
    }
    return names;
}
