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
    # The harness's driver finds a station where the low three bits of its
    # last octet say (1 ath00, 2 ath10, 4 ath02, none: nowhere).
    "every_probe_path": query("15", "02:00:00:00:00:01\n02:00:00:00:00:02\n02:00:00:00:00:04\n"
                                    "02:00:00:00:00:06\n02:00:00:00:00:08\n02:00:00:00:00:02\n"),
    "none_found": query("16", "02:00:00:00:00:08\n02:00:00:00:00:10\n"),
    "no_content": query("17"),
    "no_mesh_id": '{"type":"assoc_query","seq":"18","content":"02:00:00:00:00:01\\n"}',
    "repeat_of_reset": query("1357913579", "02:00:00:00:00:01\n"),
    # A fourth octet of ee hangs the probe of the interface its fifth octet
    # modulo 3 names; that interface is then not asked again in the query.
    "probes_hang": query("19", "02:00:00:ee:00:07\n02:00:00:00:00:01\n02:00:00:ee:01:07\n"
                               "02:00:00:00:00:06\n"),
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
# A table whose value ends in bytes that make no whole attribute: the check
# counts the children before them and leaves the rest.
write("fuzz_blobmsg", "trailing_bytes", table("abc", b"\xff" * 8))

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

# The blacklist file: its bytes as they are; the harness configures 02:00:00:00:00:01.
addr_lines = "".join("02:00:00:00:%02x:%02x\n" % (i >> 8, i & 0xFF) for i in range(300))
blacklist_files = {
    "three_forms": "02:AA:00:00:00:01\n02-aa-00-00-00-02\n02aa00000003\n",
    "junk_and_blank": "\nnot an address\n00:00:00:00:00:00\n02:aa:00:00:00:04\n\n",
    "configured_too": "02:00:00:00:00:01\n02:aa:00:00:00:05\n02:aa:00:00:00:05\n",
    "over_256_lines": addr_lines,
    "long_lines": "02:aa:00:00:00:06" + " " * 80 + "\n" + "02:aa:00:00:00:07" + " " * 81 +
                  "02:aa:00:00:00:08\n" + "x" * 500 + "\n02:aa:00:00:00:09\n",
    "no_trailing_newline": "02:aa:00:00:00:0a\n02:aa:00:00:00:0b",
    "crlf": "02:aa:00:00:00:0c\r\n02:aa:00:00:00:0d\r\n",
}
for name, text in blacklist_files.items():
    write("fuzz_blacklist_file", name, text)
write("fuzz_blacklist_file", "nul_bytes", b"02:aa:00\x0000:00:0e\n\x00\n02:aa:00:00:00:0f\n")

# Configured lists around the 4096 the daemon keeps: byte 0 and byte 1 are
# the two lists' lengths less 4088, byte 2 where the second starts, then
# steps of (kind, position high, low): kind's bit 0 picks the list, (kind >>
# 1) % 7 the step (another form, a repeat, a line that is not an address, the
# file holding a list address, the file's own address twice over, the command
# numbered position, modulo the pass's count, timing out), kind >> 4 the form
# of the file's own address.
def list_step(which, step, position, form=0):
    kind = next(k for k in range(256)
                if k % 2 == which and (k >> 1) % 7 == step and (k >> 4) % 4 == form)
    return bytes([kind, position >> 8, position & 0xFF])


configured_lists = {
    "both_kept": bytes([2, 2, 0]),
    "both_walked": bytes([12, 12, 0]),
    "kept_then_walked": bytes([3, 12, 0]),
    "walked_then_kept": bytes([12, 3, 5]),
    "just_past": bytes([8, 9, 1]),
    "every_step": bytes([9, 7, 2]) + b"".join([
        list_step(0, 0, 4095), list_step(1, 0, 10), list_step(0, 1, 4096), list_step(1, 1, 0),
        list_step(0, 2, 7), list_step(1, 2, 4090), list_step(0, 3, 4097), list_step(1, 3, 3),
        list_step(0, 4, 300, 1), list_step(1, 4, 4092, 2), list_step(0, 5, 20, 3),
        list_step(1, 5, 21)]),
    "add_timed_out": bytes([10, 10, 0]) + list_step(0, 6, 4097),
    "delete_timed_out": bytes([10, 2, 6]) + list_step(1, 6, 5),
    "first_command_timed_out": bytes([4, 12, 0]) + list_step(0, 6, 0) + list_step(1, 6, 0),
}
for name, data in configured_lists.items():
    write("fuzz_configured_list", name, data)

# The record of pushed addresses; the harness's sources are 02:00:00:00:00:01
# and :02 (configured) and :03 (the blacklist file).
record_lines = "".join("02:bb:00:00:%02x:%02x\n" % (i >> 8, i & 0xFF) for i in range(1100))
records = {
    "empty": "",
    "sources_and_gone": "02:00:00:00:00:01\n02:bb:00:00:00:01\n02:00:00:00:00:03\n"
                        "02:bb:00:00:00:02\n",
    "repeated_address": "02:bb:00:00:00:03\n02:bb:00:00:00:03\n02:00:00:00:00:02\n",
    "upper_case": "02:bb:00:00:00:04\n02:BB:00:00:00:05\n",
    "hyphen_form": "02-bb-00-00-00-06\n",
    "no_trailing_newline": "02:bb:00:00:00:07\n02:bb:00:00:00:08",
    "crlf": "02:bb:00:00:00:09\r\n",
    "all_zero": "02:bb:00:00:00:0a\n00:00:00:00:00:00\n",
    "trailing_text": "02:bb:00:00:00:0b trailing\n",
    "blank_line": "02:bb:00:00:00:0c\n\n",
    "long_line": "02:bb:00:00:00:0d" + "0" * 200 + "\n",
    "over_1024": record_lines,
    "over_1024_repeats": "02:bb:00:00:00:00\n" * 10 + record_lines,
}
for name, text in records.items():
    write("fuzz_pushed_record", name, text)
write("fuzz_pushed_record", "nul_byte", b"02:bb:00:00:00:0e\n02:bb:00\x00:00:0f\n")

# The probe's result files: byte 0 and byte 1 are how many bytes go to the
# ath00 and the ath10 file, the rest to the ath02 file.
def results(ath00, ath10, ath02):
    return bytes([len(ath00), len(ath10)]) + ath00 + ath10 + ath02

line = b"02:00:00:00:00:01 1 2 54M -40\n"
probe_results = {
    "nowhere": results(b"", b"", b""),
    "ath00": results(line, b"", b""),
    "ath10": results(b"", line, line),
    "ath02": results(b"", b"", line),
    "nul_first": results(b"\0" + line, b"\0", b"\0\0"),
    "nul_later": results(b"", b"x\0y", b""),
    "newline_only": results(b"\n", b"", b""),
    "no_newline": results(b"", b"", b"station"),
    "long_line": results(b"", b"", b"s" * 3000 + b"\n" + line),
}
for name, data in probe_results.items():
    write("fuzz_probe_result", name, data)

# Bus messages: a 12-byte header (version, type, seq, peer, container
# header) and message attributes, which carry no names.
HELLO, STATUS_MSG, DATA_MSG, PING, LOOKUP, INVOKE, ADD_OBJECT, REMOVE_OBJECT = range(8)
A_STATUS, A_OBJPATH, A_OBJID, A_METHOD, A_OBJTYPE, A_SIGNATURE, A_DATA = range(1, 8)
A_NO_REPLY, A_USER, A_GROUP = 10, 12, 13


def mattr(kind, payload):
    return pad4(struct.pack(">I", (kind << 24) | (4 + len(payload))) + payload)


def mu32(kind, value):
    return mattr(kind, struct.pack(">I", value))


def mstr(kind, text):
    return mattr(kind, text.encode() + b"\0")


def msg(kind, seq, peer, *attrs, version=0):
    body = b"".join(attrs)
    return struct.pack(">BBHII", version, kind, seq, peer, 4 + len(body)) + body


forward_data = event(queries["one_station"])
# What fuzz_bus_client has set up: object 0x1000 (methods echo, nested),
# event handler object 0x1002, a call with seq 4 waiting on object 0x2000.
bus_client = {
    "invoke_echo": msg(INVOKE, 7, 0x4000, mu32(A_OBJID, 0x1000), mstr(A_METHOD, "echo"),
                       mstr(A_USER, "root"), mstr(A_GROUP, "root"),
                       mattr(A_DATA, string("text", "hello"))),
    "event_delivery": msg(INVOKE, 1, 0, mu32(A_OBJID, 0x1002), mstr(A_METHOD, "wsplcd_forward"),
                          mattr(A_DATA, forward_data), mattr(A_NO_REPLY, b"\1")),
    "call_answered": msg(DATA_MSG, 4, 0x2000, mu32(A_OBJID, 0x2000),
                         mattr(A_DATA, string("answer", "yes"))) +
                     msg(STATUS_MSG, 4, 0x2000, mu32(A_STATUS, 0), mu32(A_OBJID, 0x2000)),
    # The nested call (seq 5) waits while an event arrives, then is answered.
    "nested_with_queue": msg(INVOKE, 8, 0x4000, mu32(A_OBJID, 0x1000), mstr(A_METHOD, "nested"),
                             mattr(A_DATA, b"")) +
                         msg(INVOKE, 2, 0, mu32(A_OBJID, 0x1002),
                             mstr(A_METHOD, "wsplcd_forward"), mattr(A_DATA, forward_data)) +
                         msg(STATUS_MSG, 5, 0x2000, mu32(A_STATUS, 0)) +
                         msg(STATUS_MSG, 4, 0x2000, mu32(A_STATUS, 3)),
    "unknown_object_and_method": msg(INVOKE, 9, 0x4000, mu32(A_OBJID, 0x9999),
                                     mstr(A_METHOD, "echo"), mattr(A_DATA, b"")) +
                                 msg(INVOKE, 10, 0x4000, mu32(A_OBJID, 0x1000),
                                     mstr(A_METHOD, "nosuch"), mattr(A_DATA, b"")),
    "bad_version": msg(INVOKE, 7, 0x4000, mu32(A_OBJID, 0x1000), mstr(A_METHOD, "echo"),
                       version=1),
    "cut_short": msg(INVOKE, 7, 0x4000, mu32(A_OBJID, 0x1000), mstr(A_METHOD, "echo"),
                     mattr(A_DATA, string("text", "hello")))[:-6],
    "bus_vector": bytes.fromhex(
        {v["name"]: v for v in json.load(open(os.path.join(FIXTURES, "ubus-vectors.json")))}
        ["event_delivery_wsplcd_forward"]["hex"]),
}
for name, data in bus_client.items():
    write("fuzz_bus_client", name, data)


def step(client, data):
    return struct.pack(">BH", client, len(data)) + data


A, B, HANG_UP_A, HANG_UP_B = 0, 1, 2, 3
ID_A, ID_B = 0x10000, 0x10001
signature = mattr(A_SIGNATURE, table("tarvo_mesh_cmd", int32("request", 3)))
# B publishes a typed object (type 0x10002, object 0x10003); A looks it up
# and calls it; B answers A.
call_text = table("", string("request", "{}"))[8:]  # the table's members only
ubusd = {
    "publish_lookup_call": step(B, msg(ADD_OBJECT, 1, 0, mstr(A_OBJPATH, "tarvo_mesh"), signature)) +
                           step(A, msg(LOOKUP, 1, 0, mstr(A_OBJPATH, "tarvo*"))) +
                           step(A, msg(INVOKE, 2, 0x10003, mu32(A_OBJID, 0x10003),
                                       mstr(A_METHOD, "tarvo_mesh_cmd"),
                                       mattr(A_DATA, string("request", "{}")))) +
                           step(B, msg(DATA_MSG, 2, ID_A, mu32(A_OBJID, 0x10003),
                                       mattr(A_DATA, string("ok", "yes")))) +
                           step(B, msg(STATUS_MSG, 2, ID_A, mu32(A_STATUS, 0),
                                       mu32(A_OBJID, 0x10003))),
    # A's event handler object (0x10002) registers a pattern; B sends an event.
    "register_and_send": step(A, msg(ADD_OBJECT, 1, 0)) +
                         step(A, msg(INVOKE, 2, 1, mu32(A_OBJID, 1), mstr(A_METHOD, "register"),
                                     mattr(A_DATA, int32("object", 0x10002) +
                                           string("pattern", "wsplcd_*")))) +
                         step(B, msg(INVOKE, 1, 1, mu32(A_OBJID, 1), mstr(A_METHOD, "send"),
                                     mattr(A_DATA, string("id", "wsplcd_forward") +
                                           table("data", *[forward_data])))),
    "ping_and_unknown": step(A, msg(PING, 1, 0, mstr(A_OBJPATH, "x"))) +
                        step(B, msg(42, 2, 0)) + step(A, msg(REMOVE_OBJECT, 3, 0, mu32(A_OBJID, 7))),
    "owner_leaves": step(B, msg(ADD_OBJECT, 1, 0, mstr(A_OBJPATH, "tarvo_mesh"), signature)) +
                    step(A, msg(ADD_OBJECT, 1, 0, mstr(A_OBJPATH, "other"),
                                mu32(A_OBJTYPE, 0x10002))) +
                    step(A, msg(INVOKE, 2, 0x10003, mu32(A_OBJID, 0x10003),
                                mstr(A_METHOD, "tarvo_mesh_cmd"))) +
                    bytes([HANG_UP_B]) +
                    step(A, msg(REMOVE_OBJECT, 3, 0, mu32(A_OBJID, 0x10004))),
    "split_and_bad_length": step(A, msg(LOOKUP, 1, 0)[:5]) + step(A, msg(LOOKUP, 1, 0)[5:]) +
                            step(B, struct.pack(">BBHII", 0, LOOKUP, 1, 0, 0x00FFFFFF)),
}
for name, data in ubusd.items():
    write("fuzz_ubusd", name, data)

cli_texts = {
    "request": '{"request":"{\\"cmd\\":20}"}',
    "numbers": '{"i":1,"n":-7,"big":2147483648,"huge":12345678901234567890,"d":1.5,"e":1e3,'
               '"z":-0}',
    "nested": '{"t":{"a":[1,"x",true,null,{"k":false}],"e":{}},"l":[[],[[2]]]}',
    "duplicates": '{"a":1,"b":2,"a":"last","":3}',
    "escapes": '{"s":"q\\"b\\\\n\\n\\u00e9\\u0000tail","name \\"q\\"":"v"}',
    "not_an_object": '[1,2,3]',
    "invalid": '{"a":',
    "trailing_text": '{"a":1} 42',
}
for name, text in cli_texts.items():
    write("fuzz_cli_json", name, text)

# Arguments of a call to the status method: what a caller may send.
status_args = {
    "none": b"",
    "one_string": string("verbose", "yes"),
    "nested": table("filter", array("mac", string("", "02:00:00:00:00:01")), int32("n", 3)),
    "bus_delivery": bus_vector_payload("event_delivery_wsplcd_forward"),
    "not_blobmsg": b"\xff\xff\xff\xff garbage",
    "bad_string": attr(STRING, "msg", b"no terminator"),
}
for name, data in status_args.items():
    write("fuzz_status_method", name, data)
