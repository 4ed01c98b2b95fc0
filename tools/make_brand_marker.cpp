// Writes the marker file of a brand beside an installer executable, so that a copy of the
// installer presents itself as that brand whatever its file name.
//
//   make_brand_marker <brand id> <executable or folder>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "app/Brand.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        err << "usage: make_brand_marker <brand id> <executable or folder>\n";
        return 2;
    }
    const int index = BrandIndexOfId(args.at(1));
    if (index < 0) {
        err << "unknown brand id: " << args.at(1) << "\nknown ids:";
        for (int i = 0; i < BrandCount; ++i)
            err << ' ' << BrandIdTable[i];
        err << '\n';
        return 2;
    }
    const QFileInfo target(args.at(2));
    const QString folder = target.isDir() ? target.absoluteFilePath() : target.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        err << "no such folder: " << folder << '\n';
        return 1;
    }
    const QString path = folder + QLatin1Char('/') + args.at(1) + QStringLiteral(".cfg");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "cannot write " << path << ": " << file.errorString() << '\n';
        return 1;
    }
    file.write(BrandMarkerFileContent(index) + '\n');
    file.close();
    QTextStream(stdout) << path << '\n';
    return 0;
}
