// The plain read/write copy the stream tools are set beside: a file copied
// to a new one through a 1 MiB buffer, read() and write() in turn.
//
//   read_write_copy IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) return 1;
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(out, buffer.data() + put, got - put);
            if (n < 0) return 1;
            put += n;
        }
    }
    return close(out) == 0 ? 0 : 1;
}
