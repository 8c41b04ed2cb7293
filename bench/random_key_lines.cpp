// Writes SIZE bytes (default 100,000,000) of lines of random printable ASCII keys,
// 1 to 120 keys a line, to standard output: the same lines on every run, for the
// filter's benchmark.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char* argv[])
{
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::uniform_int_distribution<int> lineLength(1, 120);
    std::string lines;
    lines.reserve(size + 128);
    while (lines.size() < size) {
        for (int n = lineLength(random); n > 0; --n)
            lines += static_cast<char>(printable(random));
        lines += '\n';
    }
    return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size() && std::fflush(stdout) == 0
        ? EXIT_SUCCESS
        : EXIT_FAILURE;
}
