/* What any pass must do at the least, for comparison with the daemon's:
 * load macfilter and walk black.mac, then read the blacklist file line by
 * line. Run in a sandbox laid out by pass_cost (./etc/config, ./tmp). */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <uci.h>
#include <unistd.h>

#include "pass_sandbox.h"

static volatile unsigned long seen;

__attribute__((noinline)) void measured_step(void) {
    struct uci_context *ctx = uci_alloc_context();
    struct uci_package *package = NULL;
    uci_set_confdir(ctx, "./etc/config");
    if (uci_load(ctx, "macfilter", &package) == UCI_OK) {
        struct uci_section *black = uci_lookup_section(ctx, package, "black");
        struct uci_option *mac = black ? uci_lookup_option(ctx, black, "mac") : NULL;
        if (mac != NULL && mac->type == UCI_TYPE_LIST) {
            struct uci_element *e;
            uci_foreach_element(&mac->v.list, e) {
                seen += (unsigned char)e->name[0];
            }
        }
        uci_unload(ctx, package);
    }
    uci_free_context(ctx);
    FILE *in = fopen("./tmp/blacklist", "r");
    if (in != NULL) {
        char line[100];
        while (fgets(line, sizeof(line), in) != NULL) {
            seen += (unsigned char)line[0];
        }
        fclose(in);
    }
}

/* floor_pass CONFIGURED FILE */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s CONFIGURED FILE\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/stationd-floor-XXXXXX";
    if (enter_pass_sandbox(dir, atoi(argv[1]), atoi(argv[2])) != 0) {
        return 1;
    }
    measured_step();
    unlink("etc/config/macfilter");
    unlink("tmp/blacklist");
    rmdir("etc/config");
    rmdir("etc");
    rmdir("tmp");
    return chdir("/") == 0 && rmdir(dir) == 0 ? 0 : 1;
}
