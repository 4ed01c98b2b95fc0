#include "install/CZipReader.h"

#include <QFile>
#include <QTextCodec>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cstring>

// The archive as the zip library reads it: small reads at scattered offsets (headers in the
// central directory, then each entry's local header and data). Two windows of the file are kept,
// so reading the central directory and the entries' data by turns does not read either again;
// a read larger than a window goes straight to the caller. It is opened unbuffered: the windows
// are its only buffer.
class CBufferedArchive : public QIODevice
{
public:
    static constexpr qint64 WindowSize = 128 * 1024;

    explicit CBufferedArchive(const QString& path) { m_file.setFileName(path); }

    bool open(OpenMode mode) override
    {
        if ((mode & ReadWrite) != ReadOnly || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        m_size = m_file.size();
        return QIODevice::open(ReadOnly | Unbuffered);
    }

    void close() override
    {
        m_file.close();
        QIODevice::close();
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* out, qint64 size) override
    {
        qint64 at = pos();
        qint64 done = 0;
        while (done < size && at < m_size) {
            const qint64 wanted = size - done;
            if (const Window* window = WindowAt(at)) {
                const qint64 offset = at - window->start;
                const qint64 count = qMin(wanted, window->length - offset);
                memcpy(out + done, window->bytes.constData() + offset, size_t(count));
                done += count;
                at += count;
            } else if (wanted >= WindowSize) {
                const qint64 count = ReadAt(at, out + done, wanted);
                if (count <= 0)
                    break;
                done += count;
                at += count;
            } else if (!Fill(at)) {
                break;
            }
        }
        return done == 0 && m_failed ? -1 : done;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Window
    {
        QByteArray bytes;
        qint64 start = -1;
        qint64 length = 0;
        quint64 used = 0;
    };

    const Window* WindowAt(qint64 pos)
    {
        for (Window& window : m_windows) {
            if (window.start >= 0 && pos >= window.start && pos < window.start + window.length) {
                window.used = ++m_clock;
                return &window;
            }
        }
        return nullptr;
    }

    bool Fill(qint64 pos)
    {
        Window& window = m_windows[0].used <= m_windows[1].used ? m_windows[0] : m_windows[1];
        if (window.bytes.isEmpty())
            window.bytes.resize(int(WindowSize));
        window.start = -1;
        const qint64 count = ReadAt(pos, window.bytes.data(), WindowSize);
        if (count <= 0)
            return false;
        window.start = pos;
        window.length = count;
        return true;
    }

    qint64 ReadAt(qint64 pos, char* out, qint64 size)
    {
        if (m_file.pos() != pos && !m_file.seek(pos)) {
            m_failed = true;
            return -1;
        }
        const qint64 count = m_file.read(out, size);
        if (count < 0)
            m_failed = true;
        return count;
    }

    QFile m_file;
    qint64 m_size = 0;
    bool m_failed = false;
    Window m_windows[2];
    quint64 m_clock = 0;
};

// Entry names without the UTF-8 flag are decoded through this codec: it hands the name to the
// reader of the calling thread and gives QuaZip an empty one, which QuaZip does not remember.
// (QuaZip keeps a map of every name it has handed out, which would grow with the entry count.)
class CNameHandOver : public QTextCodec
{
public:
    struct Slot
    {
        QTextCodec* codec = nullptr;
        QString name;
    };

    static CNameHandOver* Instance()
    {
        // Qt owns the codecs that were made and deletes them at the end.
        static CNameHandOver* const codec = new CNameHandOver;
        return codec;
    }

    static Slot& ThreadSlot()
    {
        thread_local Slot slot;
        return slot;
    }

    QByteArray name() const override { return QByteArrayLiteral("x-setup-zip-entry-name"); }
    int mibEnum() const override { return -3866; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override
    {
        Slot& slot = ThreadSlot();
        slot.name = slot.codec ? slot.codec->toUnicode(in, length) : QString::fromLocal8Bit(in, length);
        return QString();
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override
    {
        const QTextCodec* codec = ThreadSlot().codec;
        return codec ? codec->fromUnicode(in, length) : QString(in, length).toLocal8Bit();
    }
};

CZipReader::CZipReader(const QString& archive, QTextCodec* nameCodec)
    : m_archive(new CBufferedArchive(archive)), m_nameCodec(nameCodec ? nameCodec : QTextCodec::codecForLocale())
{
    auto zip = std::make_unique<QuaZip>(m_archive.get());
    zip->setFileNameCodec(CNameHandOver::Instance());
    zip->setAutoClose(false);
    if (!m_archive->open(QIODevice::ReadOnly) || !zip->open(QuaZip::mdUnzip)) {
        m_error = NotOpened;
        return;
    }
    m_zip = std::move(zip);
    m_entry = std::make_unique<QuaZipFile>(m_zip.get());
}

CZipReader::~CZipReader()
{
    if (m_entry && m_entry->isOpen())
        m_entry->close();
    m_entry.reset();
    m_zip.reset();
}

bool CZipReader::GoToFirst()
{
    if (!m_zip) {
        m_error = NotOpened;
        return false;
    }
    const bool moved = m_zip->goToFirstFile();
    m_error = m_zip->getZipError();
    m_index = moved ? 0 : -1;
    return moved;
}

bool CZipReader::GoToNext()
{
    if (!m_zip) {
        m_error = NotOpened;
        return false;
    }
    const bool moved = m_zip->goToNextFile();
    m_error = m_zip->getZipError();  // UNZ_OK at the end of the list
    m_index = moved ? m_index + 1 : -1;
    return moved;
}

// Opens the archive afresh, which empties QuaZip's map of names, and returns to the current entry.
bool CZipReader::Reopen()
{
    const qint64 index = m_index;
    m_zip->close();
    m_rememberedNames = 0;
    if (!m_zip->open(QuaZip::mdUnzip)) {
        m_error = m_zip->getZipError() != UNZ_OK ? m_zip->getZipError() : UNZ_ERRNO;
        return false;
    }
    bool more = GoToFirst();
    while (more && m_index < index)
        more = GoToNext();
    if (!more && m_error == UNZ_OK)
        m_error = UNZ_BADZIPFILE;
    return more;
}

bool CZipReader::ReadEntry(Entry* entry, bool withName)
{
    if (!m_zip) {
        m_error = NotOpened;
        return false;
    }
    if (m_rememberedNames >= RememberedNamesLimit && !Reopen())
        return false;
    CNameHandOver::Slot& slot = CNameHandOver::ThreadSlot();
    slot.codec = m_nameCodec;
    slot.name.clear();
    QuaZipFileInfo64 info;
    const bool read = m_zip->getCurrentFileInfo(&info);
    slot.codec = nullptr;
    m_error = m_zip->getZipError();
    if (!read || m_error != UNZ_OK)
        return false;
    const bool utf8 = info.flags & UNZ_ENCODING_UTF8;
    if (utf8 && !info.name.isEmpty())
        ++m_rememberedNames;
    if (withName)
        entry->name = utf8 ? info.name : std::move(slot.name);
    entry->versionMadeBy = quint32(info.versionCreated);
    entry->externalAttr = quint32(info.externalAttr);
    entry->unpackedSize = qint64(info.uncompressedSize);
    return true;
}

bool CZipReader::OpenEntry()
{
    const bool opened = m_entry->open(QIODevice::ReadOnly);
    m_error = m_entry->getZipError();
    return opened && m_error == UNZ_OK;
}

qint64 CZipReader::Read(char* data, qint64 size)
{
    const qint64 read = m_entry->read(data, size);
    if (read < 0)
        m_error = m_entry->getZipError() != UNZ_OK ? m_entry->getZipError() : UNZ_ERRNO;
    return read;
}

int CZipReader::CloseEntry()
{
    m_entry->close();
    const int closed = m_entry->getZipError();
    if (m_error == UNZ_OK)
        m_error = closed;
    return closed;
}
