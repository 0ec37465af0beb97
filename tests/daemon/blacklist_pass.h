// The reconciliation pass, driven directly, with ./sbin/wifi logging what it
// is asked to push.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist.h"
#include "sandbox.h"
#include "table_helpers.h"

using lines = std::vector<std::string>;

inline std::string add_cmd(const std::string &addr) {
    return "config_acl black addmac_sec " + addr;
}
inline std::string del_cmd(const std::string &addr) {
    return "config_acl black delmac_sec " + addr;
}

class blacklist_pass_test : public ::testing::Test {
  protected:
    sandbox box;

    void SetUp() override {
        reset_pushed_table();
        box.install_wifi_script();
    }
    void TearDown() override { reset_pushed_table(); }

    // The configured black list; a white list is always there too, and none of
    // it may reach the driver's blacklist.
    void configure(const lines &macs) const {
        std::string text = "config acl 'black'\n";
        for (const std::string &mac : macs) {
            text += "\tlist mac '" + mac + "'\n";
        }
        text += "\nconfig acl 'white'\n\tlist mac '66:77:88:99:aa:bb'\n";
        box.write("etc/config/macfilter", text);
    }
    // The driver commands one pass gives.
    lines pass() const {
        box.clear_wifi_calls();
        blackmac_sync(&sync_timer);
        return box.wifi_calls();
    }
    // The driver commands of passes run until none is left undone. A pass
    // gives the driver about one deadline in all, so thousands of real
    // commands take a few passes on a loaded machine; they go in the order
    // they were due.
    lines passes_until_done() const {
        lines pushed = pass();
        for (int more = 0; more < 20 && blackmac_pushes_left() > 0; ++more) {
            const lines next = pass();
            pushed.insert(pushed.end(), next.begin(), next.end());
        }
        return pushed;
    }
};
