#pragma once

#include <QByteArray>

// A PNG of width x height transparent pixels (8-bit RGBA) that is tiny as a file: complete, it
// decodes (into width x height x 4 bytes); otherwise only its header is right, followed by a
// scrap of the data, and a decoder fails after allocating the picture.
QByteArray PngBomb(quint32 width, quint32 height, bool complete = false);
