#pragma once

// Sends the association reply for one query to its sender through the mesh
// control service. list holds the found addresses, one per line.
void send_assoc_reply(const char *mesh_id, int seq, const char *list, const char *sender);
