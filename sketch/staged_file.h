// A file written in the output folder under a new temporary name and only
// renamed over its real name once it is complete. A link already at the
// name is replaced, never followed, and a failed or interrupted write leaves
// whatever the name held before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sqed {

class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();  // removes the temporary file unless it was committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file (exclusively, so nothing at that name is
    // reused); its descriptor is fd() until Finish.
    bool Open(std::string& error);
    int fd() const { return fd_; }
    bool WriteAll(const std::vector<uint8_t>& bytes, std::string& error);
    // Flushes the data to the disk and closes the descriptor.
    bool Finish(std::string& error);
    // Renames the finished file over the target.
    bool Commit(std::string& error);

    const std::filesystem::path& target() const { return target_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool finished_ = false;
    bool committed_ = false;
};

}  // namespace sqed
