/*
 * Writes a WAV file whose length is not known at the start: open() puts down a header with no
 * samples counted, write() appends samples and adds up their bytes, and close() goes back to write
 * the header again with the real sizes. A failure is kept in ok_, so later writes are refused and
 * close() returns false, though it still closes the file.
 */
#include "platform/files/wav.h"

#include <array>

namespace pc {

namespace {
// Low byte first, as WAV wants, whatever the machine's own order: 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The RIFF header of a 16-bit mono PCM file holding data_bytes of samples.
std::array<uint8_t, 44> header(int rate, uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    auto tag = [&](size_t at, const char* s) {
        for (size_t i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(s[i]);
    };
    tag(0, "RIFF");
    // The RIFF size leaves out the 8 bytes up to and including itself: 1000 bytes of samples give
    // 1036.
    put32(&h[4], 36 + data_bytes);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], 1);  // mono
    put32(&h[24], static_cast<uint32_t>(rate));
    put32(&h[28], static_cast<uint32_t>(rate) * 2);
    put16(&h[32], 2);   // bytes a frame
    put16(&h[34], 16);  // bits a sample
    tag(36, "data");
    put32(&h[40], data_bytes);
    return h;
}
}  // namespace

WavWriter::~WavWriter() {
    if (f_) close();
}

bool WavWriter::open(const std::string& path, int sample_rate) {
    if (f_) close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    data_bytes_ = 0;
    auto h = header(sample_rate, 0);
    ok_ = std::fwrite(h.data(), 1, h.size(), f_) == h.size();
    rate_ = sample_rate;
    return ok_;
}

bool WavWriter::write(const int16_t* samples, size_t n) {
    if (!f_ || !ok_) return false;
    uint8_t buf[4096];
    while (n > 0) {
        size_t k = n < sizeof buf / 2 ? n : sizeof buf / 2;
        // The cast keeps a negative sample's bits: -2 goes out as FE FF.
        for (size_t i = 0; i < k; ++i) put16(buf + 2 * i, static_cast<uint16_t>(samples[i]));
        if (std::fwrite(buf, 2, k, f_) != k) return ok_ = false;
        data_bytes_ += static_cast<uint32_t>(2 * k);
        samples += k;
        n -= k;
    }
    return true;
}

bool WavWriter::close() {
    if (!f_) return false;
    auto h = header(rate_, data_bytes_);
    if (ok_ && std::fseek(f_, 0, SEEK_SET) == 0)
        ok_ = std::fwrite(h.data(), 1, h.size(), f_) == h.size();
    else
        ok_ = false;
    // Buffered bytes may fail to reach the disk only here, so this result counts too.
    if (std::fclose(f_) != 0) ok_ = false;
    f_ = nullptr;
    return ok_;
}

}  // namespace pc
