#pragma once

#include <QString>

class QApplication;

// Makes the resources of the static library (images, text table) available.
void InitResources();

// The look of every widget: the "Fusion" style and a 12-point default font.
void ApplyApplicationLook(QApplication& app);

// Everything main() does once the application object exists: the brand gate, then the
// start-up sequence. exePath is the full path of the running executable, exeDir its folder.
int RunInstaller(const QString& exePath, const QString& exeDir);
