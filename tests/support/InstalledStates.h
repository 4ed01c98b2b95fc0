#pragma once

#include <QList>
#include <QString>

#include "config/SharedState.h"

// A table of installations a computer can hold, shared by the window's and the command line's
// tests so that both are held to the same selection. The brand offers the six versioned
// products at version "2.2" and Unitool; Showrun, Consola2 and Brixel form its Default.
struct InstalledState
{
    const char* name;
    // Installed version per versioned product ("" = not installed).
    QString installed[VersionedProductCount];
    // What Custom ticks and what Uninstall removes, on a platform that installs every product
    // (bit p for product p); uninstall is 0 when Uninstall is not offered.
    unsigned customTicks;
    unsigned uninstall;
    // Whether an earlier installation's folder is known.
    bool earlier() const;
};

constexpr unsigned Bit(int product)
{
    return 1u << product;
}

// The Default selection of the brand below (before the platform's own limits).
constexpr unsigned DefaultProducts = Bit(Showrun) | Bit(Consola2) | Bit(Brixel) | Bit(Unitool);

const QList<InstalledState>& InstalledStates();

// Puts the brand's offer into the shared state (display names "Show Run", "Desk", "Desk Two",
// "Pixel", "Air", "Visual", "Uni Tool"; remote version "2.2") and the installed versions of state.
void ApplyInstalledState(const InstalledState& state);
