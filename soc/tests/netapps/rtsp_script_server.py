#!/usr/bin/python3
"""A scripted RTSP server over TLS on 127.0.0.1 for the replies a real server rarely sends.

    rtsp_script_server.py CERT KEY REPLY...

It takes one connection and answers its requests in turn with the named replies (the request's
CSeq copied into each); "close" ends the connection without a reply, and so does the end of
the list. A reply is sent in one TLS record, or in several where its text marks "<record>". It prints "ready PORT" once it listens and "request HEX" with the bytes of each
request as it came.
"""

import re
import socket
import ssl
import sys

PUBLIC_42D = "Public: OPTIONS, ANNOUNCE, SETUP, RECORD, TEARDOWN\r\n"
PUBLIC_ALL = ("Public: OPTIONS, DESCRIBE, ANNOUNCE, GET_PARAMETER, PAUSE, PLAY, RECORD, SETUP, "
              "SET_PARAMETER, TEARDOWN\r\n")
UDP = "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001"

REPLIES = {
    "ok": "RTSP/1.0 200 OK\r\n",
    "options-42d": "RTSP/1.0 200 OK\r\n" + PUBLIC_42D,
    "options-all": "RTSP/1.0 200 OK\r\n" + PUBLIC_ALL,
    "201": "RTSP/1.0 201 Created\r\n",
    "rtsp11": "RTSP/1.1 200 OK\r\n",
    "setup-ok": "RTSP/1.0 200 OK\r\n" + UDP +
                ";source=10.1.2.3;server_port=6000-6001;ssrc=1234\r\n"
                "Session: 12345678;timeout=60\r\n",
    "setup-text-session": "RTSP/1.0 200 OK\r\n" + UDP + ";source=10.1.2.3;server_port=6000-6001\r\n"
                          "Session: MksCXM9d749OaU05;timeout=60\r\n",
    "setup-no-server-port": "RTSP/1.0 200 OK\r\n" + UDP + ";source=10.1.2.3\r\n"
                            "Session: 12345678\r\n",
    "setup-no-source": "RTSP/1.0 200 OK\r\n" + UDP + ";server_port=6002-6003\r\n"
                       "Session: 87654321\r\n",
    "setup-no-session": "RTSP/1.0 200 OK\r\n" + UDP + ";source=10.1.2.3;server_port=6000-6001\r\n",
    "setup-long-session": "RTSP/1.0 200 OK\r\n" + UDP + ";source=10.1.2.3;server_port=6000-6001\r\n"
                          "Session: " + "s" * 65 + "\r\n",
    "setup-tcp": "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                 "Session: 4242\r\n",
    # the header in two records, cut inside a header's name
    "options-split": "RTSP/1.0 200 OK\r\nPub<record>lic: OPTIONS, ANNOUNCE, SETUP, RECORD, "
                     "TEARDOWN\r\n",
    # a body of 13 bytes after the header, in a record of its own
    "param-body": "RTSP/1.0 200 OK\r\nContent-Type: text/parameters\r\ncontent-length: 13\r\n",
    # 900 bytes of header: more than the client's 767
    "long": "RTSP/1.0 200 OK\r\nX-Filler: " + "f" * 900 + "\r\n",
}

BODIES = {
    "param-body": "<record>timeout: 60\r\n",
}


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        pending += chunk
    head, _, rest = pending.partition(b"\r\n\r\n")
    m = re.search(rb"\r\nContent-Length: (\d+)", head)
    length = int(m.group(1)) if m else 0
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


def main():
    cert, key, replies = sys.argv[1], sys.argv[2], sys.argv[3:]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("ready", listener.getsockname()[1], flush=True)
    raw, _ = listener.accept()
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        print("handshake failed", e, flush=True)
        return
    pending = b""
    for name in replies:
        request, pending = read_request(conn, pending)
        if request is None:
            break
        print("request", request.hex(), flush=True)
        if name == "close":
            break
        m = re.search(rb"\r\nCSeq: (\d+)", request)
        cseq = m.group(1).decode() if m else "0"
        status, _, headers = REPLIES[name].partition("\r\n")
        reply = status + "\r\nCSeq: " + cseq + "\r\n" + headers + "\r\n" + BODIES.get(name, "")
        for record in reply.split("<record>"):
            conn.sendall(record.encode())
    try:
        conn.unwrap()
    except (ssl.SSLError, OSError):
        pass
    conn.close()
    print("end", flush=True)


if __name__ == "__main__":
    main()
