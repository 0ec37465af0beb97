#include "peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <sstream>

bool node_id_ok(const std::string &id) {
    if (id.empty() || id.size() > 31)
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool node_table::refresh() {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0)
        return size_ >= 0;
    if (st.st_size == size_ && st.st_ino == ino_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec)
        return true;
    std::ifstream in(path_);
    if (!in)
        return size_ >= 0;
    std::vector<mesh_node> fresh;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        mesh_node node;
        std::string address;
        unsigned port = 0;
        if (!(words >> node.id >> node.mesh >> address >> port) || !node_id_ok(node.id) ||
            port == 0 || port > 65535)
            continue;
        node.addr.sin_family = AF_INET;
        node.addr.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &node.addr.sin_addr) != 1)
            continue;
        fresh.push_back(node);
    }
    nodes_.swap(fresh);
    size_ = st.st_size;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    return true;
}

const mesh_node *node_table::by_id(const std::string &id) const {
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [&id](const mesh_node &node) { return node.id == id; });
    return it == nodes_.end() ? nullptr : &*it;
}

const mesh_node *node_table::by_addr(const sockaddr_in &addr) const {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&addr](const mesh_node &node) {
        return node.addr.sin_addr.s_addr == addr.sin_addr.s_addr &&
               node.addr.sin_port == addr.sin_port;
    });
    return it == nodes_.end() ? nullptr : &*it;
}
