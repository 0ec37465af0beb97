// Runs a harness once over every input file named on the command line or
// found (sorted by name) in a directory named there: the corpus as a
// regression check, without libFuzzer.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// A custom mutator may fall back on libFuzzer's own mutations; a replay
// never mutates.
extern "C" size_t LLVMFuzzerMutate(uint8_t *, size_t size, size_t) {
    return size;
}

namespace {

bool run_file(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        perror(path);
        return false;
    }
    size_t cap = 4096;
    size_t len = 0;
    auto *data = static_cast<uint8_t *>(malloc(cap));
    for (;;) {
        if (data == nullptr) {
            fclose(file);
            return false;
        }
        len += fread(data + len, 1, cap - len, file);
        if (len < cap) {
            break;
        }
        cap *= 2;
        data = static_cast<uint8_t *>(realloc(data, cap));
    }
    const bool ok = ferror(file) == 0;
    fclose(file);
    if (ok) {
        // A copy of exactly the input's size, as libFuzzer hands it over.
        auto *exact = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
        if (exact != nullptr) {
            memcpy(exact, data, len);
            LLVMFuzzerTestOneInput(exact, len);
            free(exact);
        }
    }
    free(data);
    return ok;
}

int select_files(const dirent *entry) {
    return entry->d_name[0] != '.';
}

// Returns the number of inputs run, or -1.
int run_dir(const char *dir) {
    dirent **entries;
    const int n = scandir(dir, &entries, select_files, alphasort);
    if (n < 0) {
        perror(dir);
        return -1;
    }
    int ran = 0;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        char path[4096];
        struct stat st;
        if (snprintf(path, sizeof(path), "%s/%s", dir, entries[i]->d_name) <
                static_cast<int>(sizeof(path)) &&
            stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            ok = run_file(path) && ok;
            ++ran;
        }
        free(entries[i]);
    }
    free(entries);
    return ok ? ran : -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            return 1;
        }
        const int ran = S_ISDIR(st.st_mode) ? run_dir(argv[i]) : (run_file(argv[i]) ? 1 : -1);
        if (ran < 0) {
            return 1;
        }
        total += ran;
    }
    printf("%d inputs replayed\n", total);
    // An empty corpus checks nothing: a missing seed directory must show.
    return total > 0 ? 0 : 1;
}
