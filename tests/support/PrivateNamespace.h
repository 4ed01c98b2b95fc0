#pragma once

#include <QString>

// Runs the current test function (and data row) of the calling test inside a private mount
// namespace, in which /tmp, /usr/local, /usr/bin, /usr/share/applications, /usr/share/doc,
// /etc/udev (or its nearest existing parent), /run/sudo and /var/log are overlays or tmpfs, so
// that a real installation with the real sudo reaches nothing of the host.
//
// Call RunInPrivateNamespace() first thing in the test function. Outside, it re-runs this test
// program with only that function and row under "unshare --mount" and checks that it passed
// there and skipped nothing (it skips when no namespace can be made: not root, no unshare); it
// then returns false with the child's output in childOutput, and the caller returns at once.
// Inside the namespace it makes the private mounts and returns true, and the caller goes on
// with the real work.
bool RunInPrivateNamespace(QString* childOutput = nullptr);

// Whether this process is the run that RunInPrivateNamespace started inside the namespace.
bool InsidePrivateNamespace();
