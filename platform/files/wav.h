// Writing 16-bit mono PCM WAV files, a block of samples at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sample_rate);
    bool write(const int16_t* samples, size_t n);
    // Fills in the sizes and closes the file; false if anything failed.
    bool close();

private:
    std::FILE* f_ = nullptr;
    int rate_ = 0;
    uint32_t data_bytes_ = 0;
    bool ok_ = false;
};

}  // namespace pc
