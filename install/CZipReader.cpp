#include "install/CZipReader.h"

#include <QFile>
#include <QTextCodec>

#include <cstring>

namespace {

// The archive as the zip library reads it: small reads at scattered offsets (headers in the
// central directory, then each entry's local header and data). Two windows of the file are kept,
// so reading the central directory and the entries' data by turns does not read either again;
// a read larger than a window goes straight to the caller.
class CBufferedArchive
{
public:
    static constexpr qint64 WindowSize = 128 * 1024;

    bool Open(const QString& path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        m_size = m_file.size();
        return true;
    }

    quint64 Read(char* out, quint64 size)
    {
        quint64 done = 0;
        while (done < size && m_pos < m_size) {
            const qint64 wanted = qint64(size - done);
            if (const Window* window = WindowAt(m_pos)) {
                const qint64 offset = m_pos - window->start;
                const qint64 count = qMin(wanted, window->length - offset);
                memcpy(out + done, window->bytes.constData() + offset, size_t(count));
                done += quint64(count);
                m_pos += count;
            } else if (wanted >= WindowSize) {
                const qint64 count = ReadAt(m_pos, out + done, wanted);
                if (count <= 0)
                    break;
                done += quint64(count);
                m_pos += count;
            } else if (!Fill(m_pos)) {
                break;
            }
        }
        return done;
    }

    bool Seek(qint64 pos)
    {
        if (pos < 0)
            return false;
        m_pos = pos;
        return true;
    }

    qint64 Pos() const { return m_pos; }
    qint64 Size() const { return m_size; }
    bool Failed() const { return m_failed; }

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
    qint64 m_pos = 0;
    bool m_failed = false;
    Window m_windows[2];
    quint64 m_clock = 0;
};

CBufferedArchive* ArchiveOf(voidpf stream)
{
    return static_cast<CBufferedArchive*>(stream);
}

// The file functions the zip library reads the archive through; file is the path given to
// unzOpen2_64, as a QString.
voidpf OpenArchive(voidpf, voidpf file, int)
{
    auto* archive = new CBufferedArchive;
    if (!archive->Open(*static_cast<const QString*>(file))) {
        delete archive;
        return nullptr;
    }
    return archive;
}

uLong ReadArchive(voidpf, voidpf stream, void* buffer, uLong size)
{
    return uLong(ArchiveOf(stream)->Read(static_cast<char*>(buffer), size));
}

uLong WriteArchive(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T TellArchive(voidpf, voidpf stream)
{
    return ZPOS64_T(ArchiveOf(stream)->Pos());
}

int SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    CBufferedArchive* archive = ArchiveOf(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = archive->Pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = archive->Size();
    return archive->Seek(base + qint64(offset)) ? 0 : -1;
}

int CloseArchive(voidpf, voidpf stream)
{
    delete ArchiveOf(stream);
    return 0;
}

int ArchiveError(voidpf, voidpf stream)
{
    return ArchiveOf(stream)->Failed() ? -1 : 0;
}

} // namespace

CZipReader::CZipReader(const QString& archive, QTextCodec* nameCodec)
    : m_nameCodec(nameCodec ? nameCodec : QTextCodec::codecForLocale())
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenArchive;
    functions.zread_file = ReadArchive;
    functions.zwrite_file = WriteArchive;
    functions.ztell64_file = TellArchive;
    functions.zseek64_file = SeekArchive;
    functions.zclose_file = CloseArchive;
    functions.zerror_file = ArchiveError;
    functions.zfakeclose_file = CloseArchive;
    QString path = archive;
    m_zip = unzOpen2_64(&path, &functions);
    if (!m_zip)
        m_error = NotOpened;
}

CZipReader::~CZipReader()
{
    if (m_zip)
        unzClose(m_zip);
}

bool CZipReader::GoToFirst()
{
    m_error = m_zip ? unzGoToFirstFile(m_zip) : NotOpened;
    return m_error == UNZ_OK;
}

bool CZipReader::GoToNext()
{
    m_error = m_zip ? unzGoToNextFile(m_zip) : NotOpened;
    const bool moved = m_error == UNZ_OK;
    if (m_error == UNZ_END_OF_LIST_OF_FILE)
        m_error = UNZ_OK;
    return moved;
}

bool CZipReader::ReadEntry(Entry* entry, bool withName)
{
    unz_file_info64 info;
    m_error = unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (m_error != UNZ_OK)
        return false;
    if (withName) {
        QByteArray name(int(info.size_filename), Qt::Uninitialized);
        m_error = unzGetCurrentFileInfo64(m_zip, nullptr, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0);
        if (m_error != UNZ_OK)
            return false;
        entry->name = (info.flag & UNZ_ENCODING_UTF8) ? QString::fromUtf8(name) : m_nameCodec->toUnicode(name);
    }
    entry->versionMadeBy = quint32(info.version);
    entry->externalAttr = quint32(info.external_fa);
    entry->unpackedSize = qint64(info.uncompressed_size);
    return true;
}

bool CZipReader::OpenEntry()
{
    m_error = unzOpenCurrentFile(m_zip);
    return m_error == UNZ_OK;
}

qint64 CZipReader::Read(char* data, qint64 size)
{
    const int read = unzReadCurrentFile(m_zip, data, unsigned(qMin<qint64>(size, 1 << 30)));
    if (read < 0)
        m_error = read;
    return read;
}

int CZipReader::CloseEntry()
{
    const int closed = unzCloseCurrentFile(m_zip);
    if (m_error == UNZ_OK)
        m_error = closed;
    return closed;
}
