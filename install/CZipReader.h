#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

#include <quazip/unzip.h>

class QTextCodec;
class QuaZip;
class QuaZipFile;
class CBufferedArchive;

// One reader of a zip archive, entry after entry, through QuaZip's classes only (a QuaZip DLL
// exports those, not the zip functions underneath). Of the entries it has passed it keeps at
// most RememberedNamesLimit names, so its memory stays bounded whatever their number. The
// archive is read through a buffer of its own: the many small reads of the headers cost no
// system call each. Several readers may read the same archive at once, each on its own thread.
class CZipReader
{
public:
    struct Entry
    {
        QString name;
        quint32 versionMadeBy = 0;
        quint32 externalAttr = 0;
        qint64 unpackedSize = 0;
    };

    // The code of Error() when the archive did not open.
    static constexpr int NotOpened = -1000;

    // Names stored without the UTF-8 flag are decoded with nameCodec (none: the locale's).
    explicit CZipReader(const QString& archive, QTextCodec* nameCodec = nullptr);
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // Whether the archive opened: its end of central directory was found.
    bool IsOpen() const { return m_zip != nullptr; }
    // Moves to the first entry, or to the next; false at the end of the list or on an error.
    bool GoToFirst();
    bool GoToNext();
    // The zip library's code of the last step; UNZ_OK after the last entry was passed.
    int Error() const { return m_error; }
    // The current entry; its name only when withName.
    bool ReadEntry(Entry* entry, bool withName = true);

    // Reading the current entry's data: Read returns 0 at its end and below 0 on an error;
    // CloseEntry returns the zip library's code, UNZ_CRCERROR when the checksum differs.
    bool OpenEntry();
    qint64 Read(char* data, qint64 size);
    int CloseEntry();

    // QuaZip remembers the name of every entry read whose name carries the UTF-8 flag (for its
    // look-up by name, which is not used here); past this many the archive is opened afresh.
    static constexpr int RememberedNamesLimit = 4096;

private:
    bool Reopen();

    std::unique_ptr<CBufferedArchive> m_archive;
    std::unique_ptr<QuaZip> m_zip;
    std::unique_ptr<QuaZipFile> m_entry;
    QTextCodec* m_nameCodec;
    int m_error = UNZ_OK;
    qint64 m_index = -1;  // the current entry's place in the list
    int m_rememberedNames = 0;
};
