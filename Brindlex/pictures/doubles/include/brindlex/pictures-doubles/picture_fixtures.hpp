#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <brindlex/pictures/picture_reader.hpp>

namespace brindlex {

// The picture reader this build made, for the tests and benchmarks that read pictures through
// it.
std::string builtPictureReader();

// The app's limits but for the deadline, which is a minute: the kernel's limits on the reader end
// what they end, and what it can draw comes, however loaded the machine the tests run on. For
// every test whose point is not the deadline itself.
PictureReader::Limits patientLimits();

// One client of it with the patient limits for the whole test program, never stopped.
PictureReader& sharedPictureReader();

// How far this process's peak resident memory rose above where it stood while `work` ran, in MB:
// what a picture cost the app.
double peakGrowthMegabytes(const std::function<void()>& work);

// A request for the picture in these bytes, in that shape and output (a JPEG at quality 72).
PictureRequest pictureRequest(const QByteArray& bytes, PictureShape shape = PictureShape::whole,
                              int side = 0, PictureOutput output = PictureOutput::pixels);
// What the callers ask: a player's artwork, a JPEG of 300 pixels at most; a phone's mirror frame,
// whole; an application's icon, a PNG of 80 pixels a side.
PictureRequest artworkRequest(const QByteArray& bytes);
PictureRequest mirrorFrameRequest(const QByteArray& jpeg);
PictureRequest iconRequest(const QByteArray& bytes);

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

// Pictures that kept finding ways past a check of what their header declares, each made here in
// a few hundred bytes or kilobytes, without the memory it decodes to:

// A progressive JPEG of that size and 1 (grey) or 4 (CMYK) components, whole from its start to
// its end marker, in `scans` scans that each visit every block of its first component and change
// none: its decoder sets aside every coefficient of the picture, and passes over all of them at
// every scan.
QByteArray progressiveJpeg(QSize size, int components, int scans);

// A PNG of that size in one colour, written without the picture ever being made: 8 or 16 bits a
// sample, red, green, blue and alpha.
QByteArray uniformPng(QSize size, int bitsPerSample);

// An SVG of 100 × 100 whose comment holds `commentBytes` bytes, compressed with gzip (as an .svgz
// file or a reader that looks inside is given it): 512 MiB fit in about half a megabyte.
QByteArray compressedSvgWithComment(std::size_t commentBytes);

// An icon file whose one entry says `declared` but holds the PNG.
QByteArray iconFileHolding(const QByteArray& png, QSize declared);

// Inside a PictureReader: its readers' process ids.
template <>
struct TestAccess<PictureReader> {
    static std::vector<pid_t> readers(const PictureReader& reader) {
        return reader.readerProcesses();
    }
};

}  // namespace brindlex
