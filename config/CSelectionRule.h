#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "config/SharedState.h"

// The kind of run the user or the command line asks for.
enum class RunKind
{
    Default,
    Custom,
    Uninstall,
    Update
};

// The products and options of one run.
struct CSelection
{
    bool products[ProductCount] = {};
    bool options[OptionCount] = {};

    bool AnyProduct() const;
    bool operator==(const CSelection& other) const;
    bool operator!=(const CSelection& other) const { return !(*this == other); }
};

// The one rule that decides what a run installs, updates or removes, used alike by the window
// and the command line. It reads the brand's offer and the installed and current versions from
// the shared installation state; what the platform installs and whether an earlier
// installation exists are given to it.
class CSelectionRule
{
public:
    using Installs = std::function<bool(int)>;

    // installsProduct / installsOption: whether this platform installs a product / an option.
    // earlierInstallation: the folder of an earlier installation is known.
    CSelectionRule(Installs installsProduct, Installs installsOption, bool earlierInstallation);

    // Shown and selectable: the brand offers it and this platform installs it.
    bool Offers(int product) const;
    bool OffersOption(int option) const;

    // Installed on this computer. Unitool has no version: it counts as installed wherever
    // anything of the suite is, on a platform that installs it.
    bool IsInstalled(int product) const;
    // Installed with a version other than the server's current one.
    bool HasUpdate(int product) const;
    // Nothing of the suite is installed here (first installation).
    bool NothingInstalled() const;

    // The run's selection. For Custom it is what the page ticks before the user changes it;
    // for Uninstall the products that the removal takes away.
    CSelection Select(RunKind kind) const;

    // The version part of a product's line: "2.1 → 2.2" for an update, "2.2, up to date",
    // "2.2" for a product not installed, empty without versions. upToDate is the translated
    // "up to date".
    QString VersionText(int product, const QString& upToDate) const;

    // Writes a selection into the shared state (SelectedName, AppsSelected, OptionSelected) for
    // the managers. An uninstallation removes the whole installation: every offered product is
    // named, whatever the list of installed ones shows.
    void Apply(const CSelection& selection, RunKind kind) const;

    // The offered display names of the selected products, in product order.
    QStringList ProductNamesOf(const CSelection& selection) const;

private:
    Installs m_installsProduct;
    Installs m_installsOption;
    bool m_earlierInstallation;
};
