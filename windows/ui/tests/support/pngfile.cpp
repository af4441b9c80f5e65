/*
 * Encodes RGB pixels as a PNG without a compression library. writePng puts a filter byte before
 * each row, zlibStored wraps the rows in uncompressed blocks with a checksum, and chunk frames
 * each part with its length and CRC. The file is built in memory before it is written.
 */
#include "pngfile.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace {

uint32_t crc32(const uint8_t *bytes, std::size_t length, uint32_t crc = 0)
{
    // Built on the first call: each entry is the CRC remainder of one byte value, worked out low
    // bit first.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The complement here and on return lets a caller pass an earlier result as `crc` to continue
    // over more bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putBigEndian(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    putBigEndian(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so the start is taken after the
    // length is written.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks of at most 65535 bytes each.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t> &raw)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    std::size_t offset = 0;
    // The body runs once even for empty input, because the stream needs a final block.
    do {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 300 is 0x012C and gives 2C
        // 01 D3 FE.
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(offset), raw.begin() + std::ptrdiff_t(offset + length));
        offset += length;
    } while (offset < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // The Adler-32 checksum is stored high byte first, unlike the block lengths.
    putBigEndian(out, (b << 16) | a);
    return out;
}

} // namespace

bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb)
{
    std::vector<uint8_t> raw;
    const std::size_t stride = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        // `rgb` must hold width * height * 3 bytes, with no padding between rows.
        const auto row = rgb.begin() + std::ptrdiff_t(std::size_t(y) * stride);
        raw.insert(raw.end(), row, row + std::ptrdiff_t(stride));
    }
    std::vector<uint8_t> header;
    putBigEndian(header, uint32_t(width));
    putBigEndian(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", zlibStored(raw));
    chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    return bool(out);
}
