// A custom mutation for inputs that are files of address lines (the
// blacklist file, the record of pushed addresses): most mutations keep the
// lines, putting in addresses in the forms the daemon tells apart and blocks
// of distinct ones long enough to pass its caps.
#pragma once

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

struct address_lines_shape {
    unsigned int longest_block;
    // An address comes in another form than the lowercase colon one (with a
    // CR LF line end at times) one time in this many; one: always.
    unsigned int other_form_one_in;
};

// A line holding a random address in a random form and case.
inline std::string random_address_line(std::minstd_rand &rng, unsigned int number, bool numbered,
                                       const address_lines_shape &shape) {
    unsigned int octet[6];
    std::generate(octet, octet + 6, [&rng] { return static_cast<unsigned int>(rng() % 256); });
    if (numbered) {
        octet[0] = 2;
        octet[4] = (number >> 8) & 0xff;
        octet[5] = number & 0xff;
    }
    static const char *const separators[] = {":", "-", ""};
    // A block keeps to one form unless every line may take any.
    const bool other_form =
        numbered ? shape.other_form_one_in == 1 : rng() % shape.other_form_one_in == 0;
    const char *separator = other_form ? separators[rng() % 3] : ":";
    const bool upper = other_form && rng() % 2 == 0;
    std::string line;
    for (int i = 0; i < 6; ++i) {
        char pair[3];
        snprintf(pair, sizeof(pair), upper ? "%02X" : "%02x", octet[i]);
        line += (i > 0 ? separator : "");
        line += pair;
    }
    return line + (other_form && rng() % 4 == 0 ? "\r\n" : "\n");
}

inline std::vector<std::string> split_lines(const uint8_t *data, size_t size) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < size) {
        const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + at, '\n', size - at));
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - data) + 1 : size;
        lines.emplace_back(reinterpret_cast<const char *>(data) + at, end - at);
        at = end;
    }
    return lines;
}

inline size_t mutate_address_lines(uint8_t *data, size_t size, size_t max_size, unsigned int seed,
                                   const address_lines_shape &shape) {
    std::minstd_rand rng(seed);
    if (rng() % 4 == 0) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::vector<std::string> lines = split_lines(data, size);
    const size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
    switch (rng() % 6) {
    case 0:
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at),
                     random_address_line(rng, 0, false, shape));
        break;
    case 1: {
        const unsigned int count = 1 + rng() % shape.longest_block;
        std::vector<std::string> block;
        for (unsigned int n = 0; n < count; ++n) {
            block.push_back(random_address_line(rng, n, true, shape));
        }
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), block.begin(), block.end());
        break;
    }
    case 2:
        if (at < lines.size()) {
            for (char &c : lines[at]) {
                c = static_cast<char>(rng() % 2 ? toupper(c) : tolower(c));
            }
        }
        break;
    case 3:
        if (at < lines.size()) {
            std::string &line = lines[at];
            const bool ended = !line.empty() && line.back() == '\n';
            if (ended) {
                line.pop_back();
            }
            static const char *const tails[] = {"\r", " ", "\t", "x"};
            line += rng() % 2 ? tails[rng() % 4] : std::string(80 + rng() % 40, ' ');
            if (ended) {
                line += '\n';
            }
        }
        break;
    case 4:
        if (at < lines.size()) {
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
        }
        break;
    default:
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::string out;
    for (const std::string &line : lines) {
        out += line;
    }
    const size_t n = std::min(out.size(), max_size);
    memcpy(data, out.data(), n);
    return n;
}
