#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses next to this script.

Events are encoded as the bus carries them: blobmsg attributes with the
extended bit, a 16-bit big-endian name length, the name, its NUL, padding to
4 bytes, the value, and padding to 4 that the length leaves out. The UCI seeds
are copied from tests/fixtures/uci-vectors.
"""
import json
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures")
MESH_ID = "mesh1"  # what the intake harnesses write as the local mesh id

ARRAY, TABLE, STRING, INT64, INT32, INT16, INT8, DOUBLE = 1, 2, 3, 4, 5, 6, 7, 8


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def attr(kind, name, value, extended=True):
    payload = value
    if extended:
        raw_name = name.encode()
        payload = pad4(struct.pack(">H", len(raw_name)) + raw_name + b"\0") + value
    header = (0x80000000 if extended else 0) | (kind << 24) | (4 + len(payload))
    return pad4(struct.pack(">I", header) + payload)


def string(name, text):
    return attr(STRING, name, text.encode() + b"\0")


def int32(name, value):
    return attr(INT32, name, struct.pack(">i", value))


def table(name, *children):
    return attr(TABLE, name, b"".join(children))


def array(name, *children):
    return attr(ARRAY, name, b"".join(children))


def query(seq, content=None, mesh_id=MESH_ID, kind="assoc_query"):
    members = {"type": kind, "mesh_id": mesh_id, "seq": seq}
    if content is not None:
        members["content"] = content
    return json.dumps(members, separators=(",", ":"))


def event(msg, sender="node-a"):
    return string("from", sender) + string("msg", msg)


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def bus_vector_payload(name):
    """DATA payload of a message in ubus-vectors.json (last attribute of the header run)."""
    with open(os.path.join(FIXTURES, "ubus-vectors.json")) as f:
        vectors = {v["name"]: v for v in json.load(f)}
    raw = bytes.fromhex(vectors[name]["hex"])
    pos = 12
    while pos < len(raw):
        header = struct.unpack(">I", raw[pos:pos + 4])[0]
        length = header & 0xFFFFFF
        if (header >> 24) & 0x7F == 7:  # the message's DATA attribute
            return raw[pos + 4:pos + length]
        pos += (length + 3) & ~3
    raise ValueError(name)


queries = {
    "one_station": query("7", "00:1a:2b:3c:4d:5e\n"),
    "three_forms": query("8", "00:1A:2B:3C:4D:5E\n00-1a-2b-3c-4d-5f\n001a2b3c4d60\n"),
    "unparsable_lines": query("9", "not an address\n00:00:00:00:00:00\n\n0011\n"),
    "no_trailing_newline": query("10", "00:1a:2b:3c:4d:5e"),
    "long_line": query("11", "00:1a:2b:3c:4d:5e" + " trailing text past the field\n"),
    "many_lines": query("-12", "".join("02:00:00:00:00:%02x\n" % i for i in range(40))),
    "other_mesh": query("13", "00:1a:2b:3c:4d:5e\n", mesh_id="mesh2"),
    "reply_type": query("14", "00:1a:2b:3c:4d:5e\n", kind="assoc_reply"),
    "seq_not_number": query("12abc", "00:1a:2b:3c:4d:5e\n"),
    "seq_out_of_range": query("-99999999999", "00:1a:2b:3c:4d:5e\n"),
    "members_not_strings": '{"type":"assoc_query","mesh_id":"mesh1","seq":7,"content":["x"]}',
    "duplicate_members": '{"type":"x","type":"assoc_query","mesh_id":"mesh1","seq":"3",'
                         '"content":"00:1a:2b:3c:4d:5e\\n"}',
}
for name, text in queries.items():
    write("fuzz_forward_query", name, text)
    write("fuzz_forward_event", name, event(text))

write("fuzz_forward_event", "bus_delivery", bus_vector_payload("event_delivery_wsplcd_forward"))
write("fuzz_forward_event", "sender_with_quote", event(queries["one_station"], 'node"a'))
write("fuzz_forward_event", "long_sender", event(queries["many_lines"], "n" * 1400))
write("fuzz_forward_event", "msg_not_string",
      string("from", "node-a") + int32("msg", 5))
write("fuzz_forward_event", "extra_members",
      int32("seq", 1) + table("meta", string("a", "b")) + event(queries["three_forms"]))
write("fuzz_forward_event", "cut_short", event(queries["one_station"])[:-9])

write("fuzz_blobmsg", "bus_delivery", bus_vector_payload("event_delivery_wsplcd_forward"))
write("fuzz_blobmsg", "all_types",
      string("from", "node-a") + string("msg", "hello") + int32("seq", -3) +
      attr(INT8, "flag", b"\1") + attr(INT64, "id", struct.pack(">q", 1 << 40)) +
      attr(INT16, "port", struct.pack(">H", 4919)) + attr(DOUBLE, "ratio", struct.pack(">d", 0.5)))
write("fuzz_blobmsg", "nested",
      table("table", string("x", "y"), array("inner", string("", "a"), int32("", 2)),
            table("deeper", table("deepest", int32("n", 1)))) +
      array("list", string("", "one"), int32("", 2), table("", string("k", "v"))) +
      attr(STRING, "", b"plain\0", extended=False))
write("fuzz_blobmsg", "bad_string", attr(STRING, "msg", b"no terminator"))
write("fuzz_blobmsg", "name_past_end", struct.pack(">IH", 0x83000008, 200) + b"ab")

macs = ["00:1a:2B:3c:4D:5e", "00-1a-2B-3c-4D-5e", "001a2B3c4D5e\n", "00:00:00:00:00:00",
        " 1:-2:+3:4:5:6 trailing", "001a2b3c4d5", "0:1-2:3:4:5", "ff:ff:ff:ff:ff:ff"]
for i, text in enumerate(macs):
    write("fuzz_mac_text", "text_%d" % i, text)

uci_vectors = ["01-macfilter-mac-forms", "05-wireless-basic", "09-quoting", "11-crlf",
               "12-multiline-continuation", "17-list-values", "24-reject-unterminated"]
os.makedirs(os.path.join(HERE, "fuzz_uci_load"), exist_ok=True)
for vector in uci_vectors:
    folder = os.path.join(FIXTURES, "uci-vectors", vector)
    # Each vector holds one package file beside its expected results.
    package = [f for f in os.listdir(folder) if not f.startswith(("expected", "lookups"))][0]
    shutil.copyfile(os.path.join(folder, package), os.path.join(HERE, "fuzz_uci_load", vector))
