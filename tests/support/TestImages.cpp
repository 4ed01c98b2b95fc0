/*
 * Builds PNG files in memory from zero bytes, which compress so well that huge dimensions cost
 * little. PngBomb joins the signature and three chunks, and PngChunk frames each one with its
 * length and checksum. CompressedZeros feeds zlib in pieces, so the raw picture is never held
 * whole.
 */
#include "support/TestImages.h"

#include <QDataStream>

#include <zlib.h>

namespace {

quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray PngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk;
    // QDataStream writes big-endian by default, as PNG requires. The length counts the data alone,
    // while the checksum covers type and data.
    QDataStream(&chunk, QIODevice::WriteOnly) << quint32(data.size());
    chunk += type + data;
    QByteArray crc;
    QDataStream(&crc, QIODevice::WriteOnly) << Crc32(type + data);
    return chunk + crc;
}

// The zlib stream of 'size' zero bytes, compressed piece by piece.
QByteArray CompressedZeros(qint64 size)
{
    QByteArray out;
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return out;
    static const QByteArray zeros(64 * 1024, '\0');
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    int flush = Z_NO_FLUSH;
    do {
        const qint64 n = qMin<qint64>(size, zeros.size());
        size -= n;
        // The last piece must carry Z_FINISH: 70000 bytes go in as 65536 and then 4464 with the
        // flag.
        flush = size == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(n);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            // A completely filled buffer may mean that more output is waiting, so deflate is
            // called again until room is left.
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

}  // namespace

QByteArray PngBomb(quint32 width, quint32 height, bool complete)
{
    QByteArray header;
    QDataStream(&header, QIODevice::WriteOnly) << width << height << quint8(8) << quint8(6) << quint8(0)
                                               << quint8(0) << quint8(0);
    // Every row: filter byte 0 and transparent black pixels.
    const qint64 raw = complete ? qint64(height) * (1 + qint64(width) * 4) : 64 * 1024;
    const QByteArray zeros = CompressedZeros(raw);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", zeros)
        + PngChunk("IEND", QByteArray());
}
