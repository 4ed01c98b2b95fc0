#pragma once

#include <QString>
#include <QtGlobal>

class CUnpackCounter;

// Reading and unpacking of the zip packages, in-process, for every platform.

// Whether an archive entry name stays inside the folder it is unpacked into: not absolute, no
// drive letter, no ".." part (either separator counts, as both do on Windows).
bool IsContainedEntryName(const QString& name);

// True when the file opens as a zip archive and its whole central directory reads. The sizes
// that the entries announce once unpacked are added up in unpackedSize when it is given.
bool IsReadableZip(const QString& archive, qint64* unpackedSize = nullptr);

// Unpacks the archive into folder (created when missing). Entries whose names would land
// outside the folder and link entries are not written; the result is then false, with the
// reason in error. A damaged entry stops the unpacking and leaves no half-written file. Unix
// permission bits stored in the archive are kept, without set-id bits and group or other write.
// Each block written is added to counter when it is given (from the thread that unpacks).
bool ExtractZipTo(const QString& archive, const QString& folder, QString* error = nullptr,
                  CUnpackCounter* counter = nullptr);
