// Writing 16-bit mono PCM WAV files, a block of samples at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files/output_files.h"

namespace pc {

// The most sample bytes a WAV file holds: its sizes are 32-bit, and the
// RIFF size counts 36 bytes of header too.  At 48 kHz 16-bit mono that is
// 12 h 25 min of sound.
constexpr uint32_t kWavMaxDataBytes = (0xFFFFFFFFu - 36) & ~1u;

class WavWriter {
public:
    explicit WavWriter(uint32_t max_data_bytes = kWavMaxDataBytes) : max_data_bytes_(max_data_bytes & ~1u) {}
    ~WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sample_rate);
    // False when a write fails, or when the samples would pass what the
    // file may hold (none of them is written then).
    bool write(const int16_t* samples, size_t n);
    // How many more samples the file may take.
    uint64_t room() const { return (max_data_bytes_ - data_bytes_) / 2; }
    // Fills in the sizes and puts the file in place; false if anything
    // failed (the old file stays then).
    bool close();
    const std::string& error() const { return error_; }

private:
    OutputFile out_;
    int rate_ = 0;
    uint32_t max_data_bytes_;
    uint32_t data_bytes_ = 0;
    bool ok_ = false;
    std::string error_;
};

}  // namespace pc
