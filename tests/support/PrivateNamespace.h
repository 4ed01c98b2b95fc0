#pragma once

#include <QString>

// Runs a test function of the calling test inside a private mount namespace, in which /tmp,
// /usr/local, /usr/bin, /usr/share/applications, /usr/share/doc, /etc/udev (or its nearest
// existing parent), /run/sudo and /var/log are overlays or tmpfs, so that a real installation
// with the real sudo reaches nothing of the host.
//
// Call RunInPrivateNamespace(name) first thing in the test function called name. Outside, it
// re-runs this test program with only that function under "unshare --mount" and checks that
// it passed there (it skips when no namespace can be made: not root, no unshare); it then
// returns false, and the caller returns at once. Inside the namespace it makes the private mounts and returns
// true, and the caller goes on with the real work.
bool RunInPrivateNamespace(const char* testFunction);
