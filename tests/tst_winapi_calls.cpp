// The Windows calls that the Windows installation manager makes, with the arguments it passes,
// and the answers it relies on. Built natively, it runs against the emulation of these calls
// (install/win/WinApi.cpp); tools/check-windows.sh also builds it with the mingw-w64
// cross-compiler and runs it under Wine, against a real implementation of the calls. Both must
// give the same answers, so the emulation stays true to the system. No Qt is used here: the
// Windows build of this file links nothing but the system's libraries.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include "install/win/WinApi.h"
#endif

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

#define CHECK_EQ(actual, expected)                                                                              \
    do {                                                                                                        \
        const long long a_ = static_cast<long long>(actual);                                                    \
        const long long e_ = static_cast<long long>(expected);                                                  \
        if (a_ != e_) {                                                                                         \
            std::printf("FAIL line %d: %s is %lld, expected %lld\n", __LINE__, #actual, a_, e_);                 \
            ++failures;                                                                                         \
        }                                                                                                       \
    } while (0)

#define CHECK(condition)                                                                                        \
    do {                                                                                                        \
        if (!(condition)) {                                                                                     \
            std::printf("FAIL line %d: %s\n", __LINE__, #condition);                                            \
            ++failures;                                                                                         \
        }                                                                                                       \
    } while (0)

// UTF-16 text from a UTF-16 literal, as the W functions take it.
typedef std::u16string Text;

const WCHAR* W(const Text& text)
{
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

const Text Root = u"SOFTWARE\\LxSetupCallCheck";

LONG SetString(HKEY root, const Text& key, const Text& name, const Text& value)
{
    HKEY handle = nullptr;
    LONG status = RegCreateKeyExW(root, W(key), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &handle, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(handle, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(handle);
    return status;
}

// Reads the default value of key into a buffer of 1000 UTF-16 characters.
LONG GetDefault(HKEY root, const Text& key, DWORD* type, Text* value)
{
    WCHAR buffer[1000];
    DWORD size = sizeof(buffer);
    *type = REG_NONE;
    const LONG status = RegGetValueW(root, W(key), nullptr, RRF_RT_ANY, type, buffer, &size);
    if (status == ERROR_SUCCESS && *type == REG_SZ) {
        const auto* chars = reinterpret_cast<const char16_t*>(buffer);
        size_t length = 0;
        while (length < size / sizeof(char16_t) && chars[length])
            ++length;
        value->assign(chars, length);
    }
    return status;
}

void registryTexts()
{
    DWORD type = REG_NONE;
    Text value;
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, Root + u"\\Missing", &type, &value), ERROR_FILE_NOT_FOUND);

    // Text outside every 8-bit code page, in key names, value names and data.
    const Text name = u"Lumivex Gr\u00f6\u00dfe \u0421\u0446\u0435\u043d\u0430 \u5149 \U0001F3AD";
    const Text key = Root + u"\\" + name;
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, key, u"", name), ERROR_SUCCESS);
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", name), ERROR_SUCCESS);
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, key, &type, &value), ERROR_SUCCESS);
    CHECK_EQ(type, REG_SZ);
    CHECK(value == name);

    // Key names compare without regard to case.
    Text upper = key;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    value.clear();
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, upper, &type, &value), ERROR_SUCCESS);
    CHECK(value == name);

    // 999 characters and the zero fill the buffer; one more does not fit.
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, Root + u"\\AtLimit", u"", Text(999, u'x')), ERROR_SUCCESS);
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, Root + u"\\AtLimit", &type, &value), ERROR_SUCCESS);
    CHECK_EQ(value.size(), 999);
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, Root + u"\\Oversized", u"", Text(1000, u'x')), ERROR_SUCCESS);
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, Root + u"\\Oversized", &type, &value), ERROR_MORE_DATA);

    // A default value of another type is reported with its type.
    HKEY handle = nullptr;
    CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(Root + u"\\Number"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &handle, nullptr),
             ERROR_SUCCESS);
    const DWORD number = 7;
    CHECK_EQ(RegSetValueExW(handle, W(u""), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
             ERROR_SUCCESS);
    RegCloseKey(handle);
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, Root + u"\\Number", &type, &value), ERROR_SUCCESS);
    CHECK_EQ(type, REG_DWORD);
}

// What a rollback asks of the registry: whether a key is there, a value of any size read in
// two steps, a single value deleted.
void registryValues()
{
    const Text key = Root + u"\\Values";
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, key, u"Journal", Text(1500, u'j')), ERROR_SUCCESS);
    HKEY handle = nullptr;
    CHECK_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_READ, &handle), ERROR_SUCCESS);
    RegCloseKey(handle);
    CHECK_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key + u"\\Missing"), 0, KEY_READ, &handle), ERROR_FILE_NOT_FOUND);

    DWORD type = REG_NONE;
    DWORD size = 0;
    CHECK_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, W(key), W(u"Journal"), RRF_RT_ANY, &type, nullptr, &size), ERROR_SUCCESS);
    CHECK_EQ(type, REG_SZ);
    CHECK_EQ(size, 1501 * sizeof(char16_t));

    CHECK_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, W(key), W(u"Journal")), ERROR_SUCCESS);
    CHECK_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, W(key), W(u"Journal")), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, W(key + u"\\Missing"), W(u"Journal")), ERROR_FILE_NOT_FOUND);
}

void registryDeletion()
{
    // HKEY_CLASSES_ROOT shows the machine's SOFTWARE\Classes.
    const Text extension = u".lxcallcheck";
    CHECK_EQ(SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + extension + u"\\OpenWithProgIds",
                       u"lxcallcheck.file", u""),
             ERROR_SUCCESS);
    CHECK_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, W(extension)), ERROR_SUCCESS);
    DWORD type = REG_NONE;
    Text value;
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + extension, &type, &value),
             ERROR_FILE_NOT_FOUND);
    CHECK_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, W(extension)), ERROR_FILE_NOT_FOUND);

    CHECK_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(Root)), ERROR_SUCCESS);
    CHECK_EQ(GetDefault(HKEY_LOCAL_MACHINE, Root + u"\\AtLimit", &type, &value), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(Root)), ERROR_FILE_NOT_FOUND);
}

void shellAndProcesses()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);

    // A program that does not exist is not started, and says why.
    Text commandLine = u"lx-no-such-program-here /nologo x.vbs";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    CHECK(!CreateProcessW(nullptr, reinterpret_cast<WCHAR*>(&commandLine[0]), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process));
    CHECK_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    const Text verb = u"runas";
    const Text file = u"C:\\lx-no-such-folder\\usb dmx drivers.exe";
    const Text parameters = u"";  // the call reads it: it must outlive the statement
    info.lpVerb = W(verb);
    info.lpFile = W(file);
    info.lpParameters = W(parameters);
    info.nShow = SW_SHOWNORMAL;
    CHECK(!ShellExecuteExW(&info));
    CHECK(info.hProcess == nullptr);
}

// What the manager asks of its installation folder before writing into it: a folder, and
// no reparse point (junction or link).
void fileAttributes()
{
    const DWORD folder = GetFileAttributesW(W(u"."));
    CHECK(folder != INVALID_FILE_ATTRIBUTES);
    CHECK((folder & FILE_ATTRIBUTE_DIRECTORY) != 0);
    CHECK((folder & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    CHECK_EQ(GetFileAttributesW(W(u".\\lx-no-such-file")), INVALID_FILE_ATTRIBUTES);
    CHECK_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(GetFileAttributesW(W(u"lx-no-such-folder\\Suite")), INVALID_FILE_ATTRIBUTES);
    CHECK_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

bool makeFile(const char* name)
{
    std::FILE* file = std::fopen(name, "wb");
    if (!file)
        return false;
    std::fputs("x", file);
    return std::fclose(file) == 0;
}

// What a rollback asks of files: a rename that replaces only when told to, the errors of a
// missing source and a missing folder, and the hidden attribute.
void fileMoves()
{
    CHECK(makeFile("lx-move-a.txt"));
    CHECK(MoveFileExW(W(u"lx-move-a.txt"), W(u"lx-move-b.txt"), 0));
    CHECK_EQ(GetFileAttributesW(W(u"lx-move-a.txt")), INVALID_FILE_ATTRIBUTES);
    CHECK(makeFile("lx-move-a.txt"));
    CHECK(!MoveFileExW(W(u"lx-move-a.txt"), W(u"lx-move-b.txt"), 0));
    CHECK_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CHECK(MoveFileExW(W(u"lx-move-a.txt"), W(u"lx-move-b.txt"), MOVEFILE_REPLACE_EXISTING));
    CHECK(!MoveFileExW(W(u"lx-move-a.txt"), W(u"lx-move-c.txt"), 0));
    CHECK_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CHECK(!MoveFileExW(W(u"lx-move-b.txt"), W(u"lx-no-such-folder\\b.txt"), MOVEFILE_COPY_ALLOWED));
    CHECK_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    CHECK(SetFileAttributesW(W(u"lx-move-b.txt"), FILE_ATTRIBUTE_HIDDEN));
    CHECK((GetFileAttributesW(W(u"lx-move-b.txt")) & FILE_ATTRIBUTE_HIDDEN) != 0);
    CHECK(SetFileAttributesW(W(u"lx-move-b.txt"), FILE_ATTRIBUTE_NORMAL));
    CHECK((GetFileAttributesW(W(u"lx-move-b.txt")) & FILE_ATTRIBUTE_HIDDEN) == 0);
    CHECK(!SetFileAttributesW(W(u"lx-move-c.txt"), FILE_ATTRIBUTE_HIDDEN));
    CHECK_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::remove("lx-move-b.txt");
}

} // namespace

int main()
{
    registryTexts();
    registryValues();
    registryDeletion();
    fileMoves();
    shellAndProcesses();
    fileAttributes();
    if (failures)
        std::printf("%d check(s) failed\n", failures);
    else
        std::printf("All checks passed\n");
    return failures ? 1 : 0;
}
