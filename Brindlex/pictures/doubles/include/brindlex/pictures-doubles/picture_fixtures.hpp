#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace brindlex {

// The picture as a JPEG of that quality (-1: Qt's default); progressive: in several scans, with
// segments between them.
QByteArray jpegOf(const QImage& image, int quality = -1, bool progressive = false);

// A JPEG of that size in one colour; progressive: in several scans, with segments between them.
QByteArray jpegPicture(QSize size, bool progressive = false);

// A PNG of that size in one colour.
QByteArray pngPicture(QSize size);

// A whole, well-formed JPEG of 16 × 16 pixels whose frame header declares another size: a few
// hundred bytes that decode into a picture of that size.
QByteArray jpegDeclaring(QSize declared, bool progressive = false);

}  // namespace brindlex
