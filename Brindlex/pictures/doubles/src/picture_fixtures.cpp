/*
 * Builds the requests and picture bytes that picture tests feed to a reader, and measures what
 * reading costs the process in memory. Ordinary pictures go through Qt's writers, which need the
 * whole image in memory; the extreme ones are put together byte by byte from segments, chunks and
 * a streaming compressor, so a huge declared or decoded size costs little here. The request
 * helpers all build on one function and differ in shape, side, output and format. Apart from the
 * one shared reader, the helpers keep no state between calls.
 */
#include <brindlex/pictures-doubles/picture_fixtures.hpp>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

namespace {

// Highest byte first, as JPEG and PNG store numbers: 300 in 2 bytes becomes 01 2C. `size` is 1 to
// 4, and higher bytes that do not fit are dropped.
void appendBigEndian(QByteArray& bytes, std::uint32_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Lowest byte first, as icon files store numbers: 22 in 4 bytes becomes 16 00 00 00.
void appendLittleEndian(QByteArray& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A JPEG segment: its marker, its length and its body.
void appendSegment(QByteArray& jpeg, std::uint8_t marker, const QByteArray& body) {
    jpeg.append('\xFF').append(static_cast<char>(marker));
    // A segment's length counts its own two bytes but not the marker, so a body of 6 bytes is
    // written with length 8; a body may hold at most 65533.
    appendBigEndian(jpeg, static_cast<std::uint32_t>(body.size() + 2), 2);
    jpeg.append(body);
}

// What zlib makes of the pieces `next` gives, one after another until it gives an empty one:
// gzip's form, else zlib's own. `runs`: the pieces repeat one byte, which zlib's run-length
// strategy compresses as well as any and soonest.
QByteArray compressed(const std::function<QByteArray()>& next, bool gzip, bool runs) {
    z_stream stream{};
    // Window bits of 15 give zlib's own header and checksum, and adding 16 asks for gzip's
    // instead.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9,
                 runs ? Z_RLE : Z_DEFAULT_STRATEGY);
    QByteArray out;
    char buffer[64 * 1024];
    // One piece at a time is held, however much passes through in total. The empty piece is still
    // handed to deflate, with Z_FINISH, as that writes out what zlib holds back and the closing
    // checksum.
    for (bool last = false; !last;) {
        QByteArray piece = next();
        last = piece.isEmpty();
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // The buffer is emptied after each call, and a completely filled one means that more
            // output may be pending, so deflate is called again before the next piece is taken.
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    // The length covers the data alone, while the checksum covers type and data together; an empty
    // chunk therefore takes 12 bytes: 4 of length, 4 of type and 4 of checksum.
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()), 4);
    const QByteArray typed = QByteArray(type) + data;
    png.append(typed);
    appendBigEndian(
        png,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                         static_cast<uInt>(typed.size()))),
        4);
}

}  // namespace

std::string builtPictureReader() {
    return BRINDLEX_PICTURE_READER;
}

PictureReader::Limits patientLimits() {
    auto limits = PictureReader::standardLimits();
    // A loaded machine stretches the time on the clock, not the processor time a reader uses, so
    // the other standard limits still hold.
    limits.deadline = std::chrono::minutes(1);
    return limits;
}

PictureReader& sharedPictureReader() {
    // One reader serves the whole program, so a test must not call `stop` on it: every later
    // picture would be answered with none.
    return neverDestroyed<PictureReader>(builtPictureReader(), patientLimits());
}

double peakGrowthMegabytes(const std::function<void()>& work) {
    // Goes through the status word by word until the field's name, colon included, and takes the
    // number after it, in kB; 0 when the field is not there.
    const auto kilobytes = [](std::string_view field) {
        std::ifstream status("/proc/self/status");
        std::string name;
        long value = 0;
        while (status >> name) {
            if (name == field) {
                status >> value;
                return value;
            }
        }
        return 0L;
    };
    // The temporary stream is closed at the end of this statement, so the kernel has the value
    // before the first reading. Without the reset, an earlier and higher peak would be counted as
    // this work's.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = kilobytes("VmRSS:");
    work();
    // The peak is the whole process's, so what other threads allocate meanwhile counts too. From
    // 20480 kB before to a peak of 30720 kB gives 10.
    return static_cast<double>(kilobytes("VmHWM:") - before) / 1024;
}

PictureRequest pictureRequest(const QByteArray& bytes, PictureShape shape, int side,
                              PictureOutput output) {
    PictureRequest request;
    request.bytes.assign(bytes.begin(), bytes.end());
    request.shape = shape;
    request.side = side;
    request.output = output;
    request.quality = output == PictureOutput::jpeg ? 72 : -1;
    return request;
}

PictureRequest artworkRequest(const QByteArray& bytes) {
    return pictureRequest(bytes, PictureShape::thumbnail, 300, PictureOutput::jpeg);
}

PictureRequest mirrorFrameRequest(const QByteArray& jpeg) {
    auto request = pictureRequest(jpeg);
    // Without this, the request would keep the format it is created with; everything else is the
    // plain request's: whole, no side, pixels.
    request.format = PictureFormat::jpeg;
    return request;
}

PictureRequest iconRequest(const QByteArray& bytes) {
    return pictureRequest(bytes, PictureShape::icon, 80, PictureOutput::png);
}

QByteArray jpegOf(const QImage& image, int quality, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray jpegPicture(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return jpegOf(image, -1, progressive);
}

// The image is really made, at 4 bytes a pixel; for sizes where that matters, `uniformPng` writes
// its file without one.
QByteArray pngPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegDeclaring(QSize declared, bool progressive) {
    QByteArray bytes = jpegPicture({16, 16}, progressive);
    // The frame header's marker differs: C2 for a progressive JPEG, C0 for a baseline one.
    const auto marker = static_cast<char>(progressive ? 0xC2 : 0xC0);
    // The bound keeps `i + 8`, the last byte changed, inside the array.
    for (qsizetype i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == '\xFF' && bytes[i + 1] == marker) {
            // Start of frame: its length, precision, then height and width.
            bytes[i + 5] = static_cast<char>(declared.height() >> 8);
            // The cast keeps the low byte: a height of 4097 is stored as 10 01. Two bytes a side
            // allow at most 65535.
            bytes[i + 6] = static_cast<char>(declared.height());
            bytes[i + 7] = static_cast<char>(declared.width() >> 8);
            bytes[i + 8] = static_cast<char>(declared.width());
            break;
        }
    }
    return bytes;
}

QByteArray progressiveJpeg(QSize size, int components, int scans) {
    QByteArray jpeg("\xFF\xD8", 2);
    if (components == 4) {
        // Adobe's segment, whose transform 0 says the four components are CMYK.
        appendSegment(jpeg, 0xEE, QByteArray("Adobe\x00\x64\x00\x00\x00\x00\x00", 12));
    }
    // Quantisation table 0, with a step of 1 for all 64 coefficients; each component of the frame
    // below refers to it.
    appendSegment(jpeg, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame(1, 8);
    appendBigEndian(frame, static_cast<std::uint32_t>(size.height()), 2);
    appendBigEndian(frame, static_cast<std::uint32_t>(size.width()), 2);
    frame.append(static_cast<char>(components));
    for (int component = 1; component <= components; ++component) {
        // The component's number, its sampling of 1 × 1 and its quantisation table. With equal
        // sampling, a block covers 8 × 8 pixels in each component.
        frame.append(static_cast<char>(component)).append('\x11').append('\0');
    }
    appendSegment(jpeg, 0xC2, frame);
    // One AC code of one bit: a run of 2^14 blocks without a coefficient.
    QByteArray table("\x10", 1);
    // The counts of codes by length, 1 to 16 bits, are one and then fifteen zeros; E0 is the
    // symbol that the single code stands for.
    table.append('\x01').append(QByteArray(15, '\0')).append('\xE0');
    appendSegment(jpeg, 0xC4, table);
    // Every bit of the scan is a zero: the code and its 14 bits; the last byte is padded with ones.
    const std::int64_t blocks =
        std::int64_t{(size.width() + 7) / 8} * std::int64_t{(size.height() + 7) / 8};
    // Rounded up to whole runs, so the last one covers the remainder. 4096 × 4096 pixels are
    // 262144 blocks, 16 runs, 240 bits or 30 bytes; 1000 × 1000 are 15625 blocks, one run, 15
    // bits.
    const std::int64_t bits = (blocks + (1 << 14) - 1) / (1 << 14) * 15;
    QByteArray data((bits + 7) / 8, '\0');
    // Sets just the unused low bits: 15 bits in 2 bytes leave one, so the last byte is 01; 240
    // bits leave none and it stays 0. At most 7 bits are padded, so no FF arises that would need a
    // stuffed zero after it.
    data.back() = static_cast<char>((1 << (data.size() * 8 - bits)) - 1);
    for (int scan = 0; scan < scans; ++scan) {
        // One component, number 1, with table 0 and coefficients 1 to 63. The length is given
        // because the bytes contain zeros, at which a plain string would end. At 4096 × 4096, each
        // scan adds 40 bytes to the file: 10 of header and 30 of data.
        appendSegment(jpeg, 0xDA, QByteArray("\x01\x01\x00\x01\x3F\x00", 6));
        jpeg.append(data);
    }
    jpeg.append("\xFF\xD9", 2);
    return jpeg;
}

QByteArray uniformPng(QSize size, int bitsPerSample) {
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray header;
    appendBigEndian(header, static_cast<std::uint32_t>(size.width()), 4);
    appendBigEndian(header, static_cast<std::uint32_t>(size.height()), 4);
    // Colour type 6 is red, green, blue and alpha; the three zeros are compression, filter method
    // and no interlacing.
    header.append(static_cast<char>(bitsPerSample)).append('\x06').append(QByteArray(3, '\0'));
    appendChunk(png, "IHDR", header);
    // Four samples of `bitsPerSample / 8` bytes each: 4 bytes a pixel at 8 bits, 8 at 16.
    const qsizetype pixelBytes = bitsPerSample / 2;
    QByteArray row(1 + size.width() * pixelBytes, '\0');  // filter 0, then the pixels
    for (qsizetype at = 1; at < row.size(); at += pixelBytes) {
        // Sets each sample's first byte, at offsets 0, 1, 2, 3 for 8 bits and 0, 2, 4, 6 for 16,
        // where the second byte stays zero.
        row[at] = '\x30';
        row[at + pixelBytes / 4] = '\x90';
        row[at + pixelBytes / 2] = '\xD0';
        row[at + pixelBytes * 3 / 4] = '\xFF';
    }
    int rows = 0;
    // The same row is handed out `height` times, then an empty piece ends the stream. `runs` is
    // false because a row repeats a pattern of several bytes rather than one.
    appendChunk(
        png, "IDAT",
        compressed([&] { return rows++ < size.height() ? row : QByteArray(); }, false, false));
    appendChunk(png, "IEND", {});
    return png;
}

QByteArray compressedSvgWithComment(std::size_t commentBytes) {
    const QByteArray filler(1024 * 1024, 'A');
    int part = 0;
    std::size_t left = commentBytes;
    return compressed(
        [&]() -> QByteArray {
            // Each call gives the next piece: the opening, the filler as often as needed, the
            // closing, then the empty piece that ends the stream.
            switch (part) {
                case 0:
                    ++part;
                    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                           "height=\"100\"><!--";
                case 1: {
                    const auto size = std::min<std::size_t>(left, filler.size());
                    left -= size;
                    // Moves on with the last filler piece itself, as an empty piece after it would
                    // end the stream before the comment is closed. 2.5 MiB come as pieces of 1, 1
                    // and 0.5 MiB.
                    if (left == 0) {
                        ++part;
                    }
                    return filler.first(static_cast<qsizetype>(size));
                }
                case 2:
                    ++part;
                    return "--><rect width=\"100\" height=\"100\" fill=\"red\"/></svg>";
                default:
                    return {};
            }
        },
        true, true);
}

QByteArray iconFileHolding(const QByteArray& png, QSize declared) {
    // Reserved, type 1 for an icon, and one entry, each in two bytes, low byte first.
    QByteArray icon("\0\0\x01\0\x01\0", 6);
    // One byte a side: 256 becomes 0, which is how the format writes 256.
    icon.append(static_cast<char>(declared.width() & 0xFF))
        .append(static_cast<char>(declared.height() & 0xFF))
        .append(QByteArray(2, '\0'));
    appendLittleEndian(icon, 1, 2);   // planes
    appendLittleEndian(icon, 32, 2);  // bits a pixel
    appendLittleEndian(icon, static_cast<std::uint32_t>(png.size()), 4);
    // The 6 bytes of the file's header and the 16 of its one entry come before the PNG.
    appendLittleEndian(icon, 22, 4);  // where the picture starts
    icon.append(png);
    return icon;
}

}  // namespace brindlex
