#include <QApplication>

#include "app/CCommandLine.h"
#include "app/Program.h"

namespace {

int RunMain(int argc, char* argv[])
{
    if (WantsCommandLine(argc, argv))
        return RunCommandLine(argc, argv);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    InitResources();
    ApplyApplicationLook(app);
    return RunInstaller(QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath());
}

} // namespace

int main(int argc, char* argv[])
{
    return RunMain(argc, argv);
}

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <vector>

// The GUI entry point: splits the wide command line into arguments in the ANSI code page and
// hands them to the program (C++ does not let a program call main() itself).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    wchar_t** wideArgv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wideArgv)
        return -1;

    std::vector<char*> argv(static_cast<size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
        argv[static_cast<size_t>(i)] = new char[static_cast<size_t>(size > 0 ? size : 1)]();
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, argv[static_cast<size_t>(i)], size, nullptr, nullptr);
    }
    LocalFree(wideArgv);

    const int result = RunMain(argc, argv.data());
    for (int i = 0; i < argc; ++i)
        delete[] argv[static_cast<size_t>(i)];
    return result;
}
#endif
