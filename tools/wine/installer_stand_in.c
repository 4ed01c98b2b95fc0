/* A stand-in for the driver installers in the Wine check's download tree: it appends one line
 * to C:\installer-runs.txt, naming the program that ran and its arguments, and ends at once. */
#include <stdio.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(NULL, path, MAX_PATH))
        return 1;
    FILE* record = _wfopen(L"C:\\installer-runs.txt", L"a, ccs=UTF-8");
    if (!record)
        return 1;
    fwprintf(record, L"ran %ls [%ls]\n", path, arguments);
    fclose(record);
    return 0;
}
