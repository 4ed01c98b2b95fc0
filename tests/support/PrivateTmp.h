#pragma once

#include <QString>

// Mounts a fresh tmpfs on /tmp inside a private mount namespace. The project's source and build
// folders stay visible at their paths even when the clone lies below /tmp: they are bound back
// into the new /tmp from the folder it hides. False, with the reason in error, on failure.
bool MountPrivateTmp(QString* error);
