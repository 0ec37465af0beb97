// The mesh's node table, shared by the mesh service and the station agent:
// one node a line, "ID MESH ADDRESS PORT" (IPv4 dotted quad, UDP port).
// Lines starting with # and blank lines are skipped; a line that does not
// parse, or whose id the daemon would refuse as a sender, is skipped too.
#pragma once

#include <netinet/in.h>
#include <string>
#include <sys/stat.h>
#include <vector>

struct mesh_node {
    std::string id;
    std::string mesh;
    sockaddr_in addr{};
};

// An id that the daemon takes as a sender and that cannot reach a shell or a
// path: letters, digits, '-', '_' and '.', 1 to 31 characters.
bool node_id_ok(const std::string &id);

class node_table {
  public:
    explicit node_table(std::string path) : path_(std::move(path)) {}
    // Reads the file again when it changed since the last read; false when it
    // has never been read.
    bool refresh();
    const mesh_node *by_id(const std::string &id) const;
    const mesh_node *by_addr(const sockaddr_in &addr) const;
    const std::vector<mesh_node> &nodes() const { return nodes_; }

  private:
    std::string path_;
    std::vector<mesh_node> nodes_;
    struct timespec mtime_ {};
    off_t size_ = -1;
    ino_t ino_ = 0;
};
