/* The fastest a filter that writes three bytes for each key can be, for the filter's
 * benchmark to stand against: each printable ASCII byte read with fread becomes a
 * three-byte kana from a 128-entry table (U+3020 and up), every other byte comes
 * through, and the result goes out with fwrite. It checks nothing and knows no mark. */
#include <stdio.h>
#include <stdlib.h>

enum { ReadSize = 64 * 1024 };

int main(void)
{
    static unsigned char table[128][3];
    static unsigned char input[ReadSize];
    static unsigned char output[3 * ReadSize];
    for (unsigned byte = 0; byte < 128; ++byte) {
        table[byte][0] = 0xE3;
        table[byte][1] = (unsigned char)(0x80 | byte >> 6);
        table[byte][2] = (unsigned char)(0x80 | (byte & 0x3F));
    }
    size_t got;
    while ((got = fread(input, 1, sizeof input, stdin)) > 0) {
        unsigned char* out = output;
        for (size_t i = 0; i < got; ++i) {
            const unsigned byte = input[i];
            if (byte >= 0x20 && byte < 0x7F) {
                out[0] = table[byte][0];
                out[1] = table[byte][1];
                out[2] = table[byte][2];
                out += 3;
            } else {
                *out++ = (unsigned char)byte;
            }
        }
        if (fwrite(output, 1, (size_t)(out - output), stdout) != (size_t)(out - output))
            return EXIT_FAILURE;
    }
    return ferror(stdin) || fflush(stdout) != 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
