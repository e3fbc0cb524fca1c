// The I/O floor of an attenbuild run: reads every input file whole, then
// writes as many bytes as attenbuild's output holds, both with plain read
// and write calls of 1 MiB and no work between them.
//
//   iofloor OUT BYTES INPUT...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kChunk = size_t{1} << 20;

bool ReadWhole(const char* path, std::vector<char>* buffer) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    ssize_t got;
    while ((got = read(fd, buffer->data(), buffer->size())) > 0) {
    }
    close(fd);
    return got == 0;
}

bool WriteBytes(const char* path, unsigned long long bytes, const std::vector<char>& buffer) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    while (bytes > 0) {
        const size_t want = bytes < buffer.size() ? static_cast<size_t>(bytes) : buffer.size();
        const ssize_t put = write(fd, buffer.data(), want);
        if (put <= 0) return close(fd), false;
        bytes -= static_cast<unsigned long long>(put);
    }
    return close(fd) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage : iofloor OUT BYTES INPUT...\n");
        return 1;
    }
    std::vector<char> buffer(kChunk);
    for (int i = 3; i < argc; ++i)
        if (!ReadWhole(argv[i], &buffer)) {
            std::fprintf(stderr, "%s : read error.\n", argv[i]);
            return 1;
        }
    if (!WriteBytes(argv[1], std::strtoull(argv[2], nullptr, 10), buffer)) {
        std::fprintf(stderr, "%s : write error.\n", argv[1]);
        return 1;
    }
    return 0;
}
