/* The sandbox that floor_pass and limit_pass measure in, laid out as
 * pass_cost lays out its own: CONFIGURED addresses in black.mac of
 * ./etc/config/macfilter, FILE addresses in ./tmp/blacklist. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void write_addresses(const char *path, const char *prefix_line, const char *line_format,
                            int prefix, int count) {
    FILE *out = fopen(path, "w");
    if (out == NULL) {
        perror(path);
        exit(1);
    }
    fputs(prefix_line, out);
    for (int n = 0; n < count; ++n) {
        fprintf(out, line_format, prefix, (n >> 8) & 0xff, n & 0xff);
    }
    fclose(out);
}

/* Makes a fresh directory from dir_template (mkdtemp's form), enters it and
 * writes the two files; 0, or -1 when the directory could not be made. */
static int enter_pass_sandbox(char *dir_template, int configured, int file) {
    if (mkdtemp(dir_template) == NULL || chdir(dir_template) != 0) {
        return -1;
    }
    mkdir("tmp", 0755);
    mkdir("etc", 0755);
    mkdir("etc/config", 0755);
    write_addresses("etc/config/macfilter", "config acl 'black'\n",
                    "\tlist mac '%02x:00:00:00:%02x:%02x'\n", 0x06, configured);
    write_addresses("tmp/blacklist", "", "%02x:00:00:00:%02x:%02x\n", 0x02, file);
    return 0;
}
